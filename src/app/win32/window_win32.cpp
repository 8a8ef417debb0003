// Win32 + Direct3D 11 backend of the main window.
#include "app/window.h"

#include "app/app.h"
#include "app/screens.h"
#include "app/style.h"
#include "app/win32/show_request.h"

#include <d3d11.h>
#include <dwmapi.h>
#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_win32.h>
#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

// Declared here so that windowProc can hand input messages to the GUI library's Win32 back-end
// before handling them itself.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam,
                                                             LPARAM lParam);

namespace zor::window {
namespace {

constexpr wchar_t kStartupError[] = L"Не удалось инициализировать Direct3D 11.";
// Resource ids in the executable: the RCDATA entry that holds the background JPEG, and the window
// class icon.
constexpr int kBackgroundResource = 101;
constexpr int kIconResource = 1;

// Everything the one window of the process owns. It is filled by create, reset to defaults by
// destroy, and read by windowProc, which runs inside DispatchMessageW on the same thread.
struct State {
    HINSTANCE instance = nullptr;
    bool classRegistered = false;
    HWND window = nullptr;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    IDXGISwapChain* swapChain = nullptr;
    ID3D11RenderTargetView* target = nullptr;
    ID3D11ShaderResourceView* background = nullptr;
    int backgroundWidth = 0;
    int backgroundHeight = 0;
    float scale = 1.0f;
    // Set when the last Present reported the window occluded; the loop then only tests
    // presentation instead of drawing.
    bool occluded = false;
    // True only once both GUI back-ends are initialised, so destroy shuts them down only when they
    // exist.
    bool imgui = false;
    WindowLink* link = nullptr;  // read by the hit test
};

State g;

// Nulls the pointer as well, so a second release, or one of a never-created object, does nothing.
template <typename T>
void release(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// The view holds its own reference to back buffer 0, so the buffer's reference from GetBuffer is
// dropped either way.
bool createTarget() {
    ID3D11Texture2D* buffer = nullptr;
    if (FAILED(g.swapChain->GetBuffer(0, IID_PPV_ARGS(&buffer)))) return false;
    const HRESULT made = g.device->CreateRenderTargetView(buffer, nullptr, &g.target);
    buffer->Release();
    return SUCCEEDED(made);
}

// The zero width and height in the description make DXGI size the buffers to the window's client
// area. Feature levels are tried in order, 11_0 first, then 10_0.
HRESULT createDevice(D3D_DRIVER_TYPE driver) {
    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.OutputWindow = g.window;
    desc.Windowed = TRUE;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
    D3D_FEATURE_LEVEL level{};
    return D3D11CreateDeviceAndSwapChain(nullptr, driver, nullptr, 0, levels, 2, D3D11_SDK_VERSION,
                                         &desc, &g.swapChain, &g.device, &level, &g.context);
}

// The JPEG resource decoded by WIC into a texture; without it the frame has no picture.
void loadBackground() {
    // The resource bytes belong to the loaded module and are never freed here; a missing or empty
    // resource leaves the picture out silently.
    HRSRC found = FindResourceW(g.instance, MAKEINTRESOURCEW(kBackgroundResource), RT_RCDATA);
    HGLOBAL loaded = found ? LoadResource(g.instance, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = found ? SizeofResource(g.instance, found) : 0;
    if (!bytes || size == 0) return;

    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    UINT width = 0, height = 0;
    std::vector<BYTE> pixels;
    // The && chain stops at the first failed step, leaving later pointers null. The comma
    // expression sizes the pixel buffer inside the chain; rows are width * 4 bytes of RGBA, so a
    // 1000 x 640 picture needs 2,560,000 bytes.
    const bool decoded =
        SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&factory))) &&
        SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(
            stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(bytes)), size)) &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad,
                                                   &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) &&
        SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppRGBA,
                                        WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(converter->GetSize(&width, &height)) && width > 0 && height > 0 &&
        (pixels.assign(std::size_t{width} * height * 4, 0), true) &&
        SUCCEEDED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()),
                                        pixels.data()));
    // Released whether decoding succeeded or not; release skips objects the chain never reached.
    release(converter);
    release(frame);
    release(decoder);
    release(stream);
    release(factory);
    if (!decoded) return;

    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA initial{};
    initial.pSysMem = pixels.data();
    initial.SysMemPitch = width * 4;
    ID3D11Texture2D* texture = nullptr;
    // On any failure g.background stays null and both sizes stay 0, which attach passes on to the
    // screens.
    if (FAILED(g.device->CreateTexture2D(&desc, &initial, &texture))) return;
    const HRESULT viewed = g.device->CreateShaderResourceView(texture, nullptr, &g.background);
    texture->Release();
    if (FAILED(viewed)) return;
    g.backgroundWidth = static_cast<int>(width);
    g.backgroundHeight = static_cast<int>(height);
}

// SetForegroundWindow can be refused when another process has focus; the window then flashes its
// taskbar button twice instead.
void showAndRaise() {
    ShowWindow(g.window, IsIconic(g.window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(g.window);
    if (GetForegroundWindow() != g.window) {
        FLASHWINFO flash{};
        flash.cbSize = sizeof flash;
        flash.hwnd = g.window;
        flash.dwFlags = FLASHW_TRAY;
        flash.uCount = 2;
        FlashWindowEx(&flash);
    }
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A second start's request: the frame loop brings the window forward.
    if (win32::noteShowRequest(message)) return 0;
    if (ImGui_ImplWin32_WndProcHandler(window, message, wParam, lParam)) return 1;
    switch (message) {
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_SIZE:
        // The render target view must be released before ResizeBuffers, which fails while views of
        // the buffers exist. A minimised window reports a zero size and is skipped, and messages
        // that arrive before the device exists are ignored.
        if (g.device && wParam != SIZE_MINIMIZED) {
            release(g.target);
            g.swapChain->ResizeBuffers(0, LOWORD(lParam), HIWORD(lParam), DXGI_FORMAT_UNKNOWN, 0);
            createTarget();
        }
        return 0;
    case WM_NCHITTEST: {
        // Dragging only on the title strip left of the caption buttons.
        POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        ScreenToClient(window, &p);
        if (g.link && p.y >= 0 && p.y < g.link->titleBarHeight.load() &&
            p.x < g.link->dragLimit.load())
            return HTCAPTION;
        return HTCLIENT;
    }
    case WM_SYSCOMMAND:
        // The low four bits of the system command's wParam are used by the system, so they are
        // masked off before comparing.
        if ((wParam & 0xFFF0) == SC_KEYMENU) return 0;  // Alt and F10 open no system menu
        break;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Where Present does not wait for the vertical blank (virtual displays, some drivers), the
// loop keeps to the display's rate instead of spinning.
std::chrono::duration<double> refreshPeriod() {
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    // A reported frequency of 0 or 1 means the hardware default, which falls back to 60 Hz; at 144
    // Hz the period is about 6.94 ms.
    if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1)
        return std::chrono::duration<double>(1.0 / mode.dmDisplayFrequency);
    return std::chrono::duration<double>(1.0 / 60);
}

// The message that ends a press, or 0 for messages that start none.
UINT releaseOf(UINT message) {
    switch (message) {
    case WM_KEYDOWN: return WM_KEYUP;
    case WM_SYSKEYDOWN: return WM_SYSKEYUP;
    case WM_LBUTTONDOWN:
    // A double click ends with the same button-up message as a plain press.
    case WM_LBUTTONDBLCLK: return WM_LBUTTONUP;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: return WM_RBUTTONUP;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: return WM_MBUTTONUP;
    default: return 0;
    }
}

// Keys are told apart by their code; a mouse button by its message alone.
WPARAM releaseKey(const MSG& message) {
    const bool key = message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST;
    return key ? message.wParam : 0;
}

void destroyWindow() {
    // IsWindow guards against a window that default WM_CLOSE handling has already destroyed.
    if (g.window && IsWindow(g.window)) DestroyWindow(g.window);
    g.window = nullptr;
    if (g.classRegistered) UnregisterClassW(win32::kWindowClass, g.instance);
    g.classRegistered = false;
}

}  // namespace

bool create() {
    // Must come before any window is created. The scale is the system DPI over 96, so 144 DPI
    // gives 1.5 and a 1500 x 960 window.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // The picture decoder and the folder picker need COM on the UI thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    g.instance = GetModuleHandleW(nullptr);
    const UINT dpi = GetDpiForSystem();
    g.scale = dpi > 0 ? static_cast<float>(dpi) / 96.0f : 1.0f;

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_CLASSDC | CS_DROPSHADOW;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = g.instance;
    windowClass.hIcon = LoadIconW(g.instance, MAKEINTRESOURCEW(kIconResource));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = win32::kWindowClass;
    // A failed registration is not checked here; CreateWindowExW then fails and create returns
    // false.
    g.classRegistered = RegisterClassExW(&windowClass) != 0;

    const int width = static_cast<int>(1000 * g.scale);
    const int height = static_cast<int>(640 * g.scale);
    // Centred on the primary screen.
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    // WS_POPUP gives no frame or caption, so dragging exists only through the WM_NCHITTEST answer.
    g.window = CreateWindowExW(0, win32::kWindowClass, L"Zorvane KL",
                               WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, x, y, width, height, nullptr,
                               nullptr, g.instance, nullptr);
    if (!g.window) {
        destroyWindow();
        return false;
    }
    const BOOL dark = TRUE;
    DwmSetWindowAttribute(g.window, 20 /* immersive dark mode */, &dark, sizeof dark);
    const DWORD round = 2;
    DwmSetWindowAttribute(g.window, 33 /* corner preference */, &round, sizeof round);

    // WARP only where the system has no hardware driver for Direct3D 11 at all.
    HRESULT made = createDevice(D3D_DRIVER_TYPE_HARDWARE);
    // WARP is tried only for this exact error; any other failure ends creation.
    if (made == DXGI_ERROR_UNSUPPORTED) made = createDevice(D3D_DRIVER_TYPE_WARP);
    // Partially made objects are released before the window goes, so a false return leaves nothing
    // behind.
    if (FAILED(made) || !createTarget()) {
        release(g.target);
        release(g.swapChain);
        release(g.context);
        release(g.device);
        destroyWindow();
        return false;
    }
    ShowWindow(g.window, SW_SHOWDEFAULT);
    UpdateWindow(g.window);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;  // no settings file
    applyStyle(g.scale);
    ImGui_ImplWin32_Init(g.window);
    ImGui_ImplDX11_Init(g.device, g.context);
    g.imgui = true;
    // Loaded last because it needs the device; a missing picture does not fail creation.
    loadBackground();
    return true;
}

float scale() { return g.scale; }

void attach(App& app) {
    // Must follow create: the background pointer and its size are copied as they are now. Both
    // lambdas use the window in g at the time they are called.
    g.link = &app.window;
    app.window.minimise = [] { ShowWindow(g.window, SW_MINIMIZE); };
    // WM_CLOSE goes through DefWindowProcW, which destroys the window; WM_DESTROY then posts the
    // quit message that ends runFrameLoop.
    app.window.close = [] { PostMessageW(g.window, WM_CLOSE, 0, 0); };
    app.window.background = reinterpret_cast<std::uintptr_t>(g.background);
    app.window.backgroundWidth = g.backgroundWidth;
    app.window.backgroundHeight = g.backgroundHeight;
}

void showStartupError() {
    // The window destroyed on the way here left a quit message, which would end the box
    // before anyone saw it.
    MSG quit;
    // Every pending WM_QUIT is removed, not just one.
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    MessageBoxW(nullptr, kStartupError, L"Zorvane KL", MB_ICONERROR);
}

void runFrameLoop(App& app, const std::function<bool()>& showRequested) {
    using Clock = std::chrono::steady_clock;
    const auto period = refreshPeriod();
    // The 1.86 Win32 back-end keeps only whether a key or mouse button is down at frame start,
    // so one tapped faster than a frame would be lost: its release waits for the next frame.
    std::vector<MSG> heldBack;
    for (;;) {
        bool quit = false;
        std::vector<MSG> batch;
        // Messages held back in the last turn are handled first, ahead of anything newly queued.
        batch.swap(heldBack);
        MSG polled;
        while (PeekMessageW(&polled, nullptr, 0, 0, PM_REMOVE)) batch.push_back(polled);
        std::vector<std::pair<UINT, WPARAM>> pressedNow;  // (its release, key)
        for (MSG& message : batch) {
            // Example: WM_KEYDOWN for A records the pair (WM_KEYUP, A); a WM_KEYUP for A later in
            // the same batch matches it, so it is held back and the frame still sees A down. Mouse
            // buttons match on the message alone, with key 0.
            const std::pair<UINT, WPARAM> released{message.message, releaseKey(message)};
            if (std::find(pressedNow.begin(), pressedNow.end(), released) != pressedNow.end()) {
                heldBack.push_back(message);
                continue;
            }
            if (const UINT release = releaseOf(message.message))
                pressedNow.emplace_back(release, releaseKey(message));
            // PeekMessageW does return WM_QUIT; the rest of the batch is still dispatched, and the
            // loop ends after it.
            if (message.message == WM_QUIT) quit = true;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (quit) break;
        if (showRequested && showRequested()) showAndRaise();

        // While occluded nothing is drawn; a test present, every 50 ms, tells when the window can
        // be seen again.
        if (g.occluded) {
            if (g.swapChain->Present(0, DXGI_PRESENT_TEST) == DXGI_STATUS_OCCLUDED) {
                Sleep(50);
                continue;
            }
        }
        g.occluded = false;
        // A minimised window is not drawn at all, but messages and show requests are still handled
        // each 50 ms.
        if (IsIconic(g.window)) {
            Sleep(50);
            continue;
        }

        const auto started = Clock::now();
        ImGui_ImplDX11_NewFrame();
        ImGui_ImplWin32_NewFrame();
        ImGui::NewFrame();
        frame(app, g.scale);
        ImGui::Render();
        const float black[4] = {0, 0, 0, 1};
        g.context->OMSetRenderTargets(1, &g.target, nullptr);
        g.context->ClearRenderTargetView(g.target, black);
        ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
        // Present with interval 1 normally waits for the vertical blank; the sleep below covers
        // displays where it does not.
        g.occluded = g.swapChain->Present(1, 0) == DXGI_STATUS_OCCLUDED;

        const auto spent = Clock::now() - started;
        if (spent < period) std::this_thread::sleep_for(period - spent);
    }
}

void destroy() {
    // The back-ends go before the context, and both before the Direct3D objects they use; g is
    // then reset so create can run again.
    if (g.imgui) {
        ImGui_ImplDX11_Shutdown();
        ImGui_ImplWin32_Shutdown();
        ImGui::DestroyContext();
    }
    release(g.background);
    release(g.target);
    release(g.swapChain);
    release(g.context);
    release(g.device);
    destroyWindow();
    g = State{};
}

}  // namespace zor::window
