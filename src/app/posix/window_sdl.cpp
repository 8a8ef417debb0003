// SDL2 + OpenGL 3 backend of the main window.
#include "app/window.h"

#include "app/app.h"
#include "app/resources.h"
#include "app/screens.h"
#include "app/style.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace zor::window {
namespace {

// Shown to the player; the detail goes to `failure` instead.
constexpr const char* kStartupError = "Не удалось инициализировать OpenGL 3.";
std::string failure;  // why create() failed, in SDL's or the driver's words

// All window state lives in this one global; a failed create and destroy both reset it to
// defaults.
struct State {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    GLuint background = 0;
    int backgroundWidth = 0;
    int backgroundHeight = 0;
    float scale = 1.0f;
    bool imgui = false;
    // Set by attach; until then the hit test treats every point as normal.
    WindowLink* link = nullptr;  // read by the hit test
};

State g;

// Example: 144 DPI gives 1.5, while 72 DPI or a failed query gives 1.0.
float displayScale() {
    float hdpi = 0;
    if (SDL_GetDisplayDPI(0, nullptr, &hdpi, nullptr) != 0 || !(hdpi > 0)) return 1.0f;
    // Below 96 DPI X servers often report made-up sizes; never draw smaller than designed.
    const float s = hdpi / 96.0f;
    return s < 1.0f ? 1.0f : s;
}

// Dragging only on the title strip left of the caption buttons.
SDL_HitTestResult hitTest(SDL_Window*, const SDL_Point* p, void*) {
    if (!g.link) return SDL_HITTEST_NORMAL;
    // Example: with a 40-pixel title bar and a drag limit of 880, a point at (500, 20) drags the
    // window, while (900, 20) over the caption buttons stays a normal click.
    if (p->y >= 0 && p->y < g.link->titleBarHeight.load() && p->x < g.link->dragLimit.load())
        return SDL_HITTEST_DRAGGABLE;
    return SDL_HITTEST_NORMAL;
}

// Decoded to four channels whatever the file holds; on failure the texture stays 0 and the sizes
// stay 0.
void loadBackground() {
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_memory(
        resources::background, static_cast<int>(resources::backgroundSize), &w, &h, &channels, 4);
    if (!pixels) return;  // the frame simply has no picture
    glGenTextures(1, &g.background);
    glBindTexture(GL_TEXTURE_2D, g.background);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // RGBA rows are w*4 bytes, always a multiple of 4, so 4-byte alignment fits.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    stbi_image_free(pixels);
    g.backgroundWidth = w;
    g.backgroundHeight = h;
}

void setIcon() {
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_memory(
        resources::icon, static_cast<int>(resources::iconSize), &w, &h, &channels, 4);
    if (!pixels) return;
    if (SDL_Surface* surface =
            SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32)) {
        SDL_SetWindowIcon(g.window, surface);
        SDL_FreeSurface(surface);
    }
    stbi_image_free(pixels);
}

bool hasOpenGl3() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // Only the first character of the version string is checked: "3.0 Mesa" passes, "2.1" fails.
    return version && version[0] >= '3' && version[0] <= '9';
}

// A minimised window is restored, a hidden one shown; when the window manager withholds focus the
// taskbar entry flashes instead.
void showAndRaise() {
    if (SDL_GetWindowFlags(g.window) & SDL_WINDOW_MINIMIZED)
        SDL_RestoreWindow(g.window);
    else
        SDL_ShowWindow(g.window);
    SDL_RaiseWindow(g.window);
    if (!(SDL_GetWindowFlags(g.window) & SDL_WINDOW_INPUT_FOCUS))
        SDL_FlashWindow(g.window, SDL_FLASH_BRIEFLY);
}

// Example: a 144 Hz display gives about 6.9 ms; an unknown rate falls back to 60 Hz.
double refreshPeriod() {
    SDL_DisplayMode mode;
    const int display = SDL_GetWindowDisplayIndex(g.window);
    if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) == 0 && mode.refresh_rate > 0)
        return 1.0 / mode.refresh_rate;
    return 1.0 / 60;
}

// SDL falls back to drivers that draw nowhere when there is no display; a launcher nobody
// can see would only hang around.
bool hasVisibleDisplay() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

}  // namespace

// Steps run in order: SDL, the display check, the GL 3 context, then the GUI and the background. A
// failure at any step records `failure`, undoes what was made and returns false. The window is
// created hidden and shown only once the context works and the icon and hit test are set.
bool create() {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
        failure = SDL_GetError();
        return false;
    }
    if (!hasVisibleDisplay()) {
        const char* driver = SDL_GetCurrentVideoDriver();
        failure = std::string("no display, video driver ") + (driver ? driver : "none");
        SDL_Quit();
        return false;
    }
    g.scale = displayScale();

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The 1000 x 640 design size times the scale: at 1.5 the window is 1500 x 960.
    const int width = static_cast<int>(1000 * g.scale);
    const int height = static_cast<int>(640 * g.scale);
    g.window =
        SDL_CreateWindow("Zorvane KL", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                         height, SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
    if (g.window) g.context = SDL_GL_CreateContext(g.window);
    if (!g.context || SDL_GL_MakeCurrent(g.window, g.context) != 0 || !hasOpenGl3()) {
        // The version is read only when a context exists, so a too-old driver's version can be
        // told apart from an SDL error.
        const char* version =
            g.context ? reinterpret_cast<const char*>(glGetString(GL_VERSION)) : nullptr;
        failure = version ? std::string("OpenGL ") + version : std::string(SDL_GetError());
        if (g.context) SDL_GL_DeleteContext(g.context);
        if (g.window) SDL_DestroyWindow(g.window);
        // Cleared so that nothing later uses the destroyed handles.
        g = State{};
        SDL_Quit();
        return false;
    }
    SDL_GL_SetSwapInterval(1);  // paced by the vertical blank where the driver can
    setIcon();
    SDL_SetWindowHitTest(g.window, hitTest, nullptr);
    SDL_ShowWindow(g.window);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;  // no settings file
    applyStyle(g.scale);
    ImGui_ImplSDL2_InitForOpenGL(g.window, g.context);
    // GLSL 1.30 is the shader language of OpenGL 3.0, the version requested above.
    ImGui_ImplOpenGL3_Init("#version 130");
    g.imgui = true;
    // Needs the current GL context; attach copies the texture afterwards.
    loadBackground();
    return true;
}

float scale() { return g.scale; }

// Copies the background texture and its size, so it must follow a successful create.
void attach(App& app) {
    g.link = &app.window;
    app.window.minimise = [] { SDL_MinimizeWindow(g.window); };
    // Closing pushes SDL_QUIT instead of tearing down, so the frame loop ends at its next pass and
    // not in the middle of drawing.
    app.window.close = [] {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    };
    app.window.background = g.background;
    app.window.backgroundWidth = g.backgroundWidth;
    app.window.backgroundHeight = g.backgroundHeight;
}

void showStartupError() {
    // The cause goes only to the error stream, for whoever looks into a failed start.
    std::fprintf(stderr, "%s\n(%s)\n", kStartupError, failure.c_str());
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Zorvane KL", kStartupError, nullptr);
}

void runFrameLoop(App& app, const std::function<bool()>& showRequested) {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration<double>(refreshPeriod());
    // The 1.86 SDL back-end keeps only whether a key is down at frame start, so a key tapped
    // faster than a frame would be lost: its release waits for the next frame.
    std::vector<SDL_Event> heldBack;
    for (;;) {
        bool quit = false;
        std::vector<SDL_Event> batch;
        // Key releases held back from the previous pass come first, before newly polled events.
        batch.swap(heldBack);
        SDL_Event polled;
        while (SDL_PollEvent(&polled)) batch.push_back(polled);
        std::vector<SDL_Keycode> pressedNow;
        for (const SDL_Event& event : batch) {
            if (event.type == SDL_KEYDOWN) pressedNow.push_back(event.key.keysym.sym);
            // A release whose press is in this same batch waits one pass: a tap inside one frame
            // then shows the key down for one frame and up the next.
            if (event.type == SDL_KEYUP && std::find(pressedNow.begin(), pressedNow.end(),
                                                     event.key.keysym.sym) != pressedNow.end()) {
                heldBack.push_back(event);
                continue;
            }
            ImGui_ImplSDL2_ProcessEvent(&event);
            if (event.type == SDL_QUIT) quit = true;
            if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
                event.window.windowID == SDL_GetWindowID(g.window))
                quit = true;
        }
        // On quit the loop ends before drawing another frame.
        if (quit) break;
        // Polled on every pass, also while minimised, because this check comes before the
        // minimised sleep.
        if (showRequested && showRequested()) showAndRaise();

        // While minimised or hidden nothing is drawn; events and show requests are still handled
        // every 50 ms.
        if (SDL_GetWindowFlags(g.window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }

        const auto started = Clock::now();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        frame(app, g.scale);
        ImGui::Render();
        const ImGuiIO& io = ImGui::GetIO();
        // The viewport uses framebuffer pixels, the display size times its framebuffer scale.
        glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
                   static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(g.window);

        // Without a working vertical-blank wait (virtual displays, some drivers) keep to the
        // display's rate instead of spinning.
        const auto spent = Clock::now() - started;
        // Example: at 60 Hz the period is about 16.7 ms; a frame that took 4 ms sleeps about 12.7
        // ms. When the swap already waited for the blank, the time spent is near the period and
        // little or no sleep follows.
        if (spent < period) std::this_thread::sleep_for(period - spent);
    }
}

// Each step runs only for what exists: the GUI back-ends go before the GL context, and the texture
// before the context that owns it.
void destroy() {
    if (g.imgui) {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
    }
    if (g.background) glDeleteTextures(1, &g.background);
    if (g.context) SDL_GL_DeleteContext(g.context);
    if (g.window) SDL_DestroyWindow(g.window);
    g = State{};
    SDL_Quit();
}

}  // namespace zor::window
