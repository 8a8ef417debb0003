// Windows backend of Http: one WinHTTP session and connect handle per object, so the requests
// of one object share the platform's kept-alive connections. With a pin on https the
// server's key is checked from the status callback that WinHTTP calls once the connection is
// secured and before the request goes out; a server with another key then receives nothing.
// Where that callback does not come, the key is checked again right after sending, and the
// request body is held back until it matches.
#include "net/http.h"
#include "net/transport_texts.h"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "storage/digest.h"
#include "storage/text.h"

namespace zor {

namespace {

using namespace transport;

constexpr DWORD kReadBlock = 256 * 1024;

// Not in every SDK's headers.
constexpr DWORD kProtocolTls12 = 0x00000800;
constexpr DWORD kProtocolTls13 = 0x00002000;
constexpr DWORD kOptionDecompression = 118;
constexpr DWORD kDecompressGzipDeflate = 3;
constexpr DWORD kErrorSecureChannel = 12157;  // what some WinHTTP versions give for a bad chain

// WinHTTP takes wchar_t texts, 16 bits wide on Windows.
std::wstring wide(std::string_view text) {
    const std::u16string units = utf8ToUtf16(text);
    return std::wstring(units.begin(), units.end());
}

// The WinHTTP failures by name; anything else as context + " (" + code + ")".
std::string describeWinHttpError(std::string_view context, DWORD code) {
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return kTimeoutText;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return kNotFoundText;
    case ERROR_WINHTTP_CANNOT_CONNECT: return kCannotConnectText;
    case ERROR_WINHTTP_CONNECTION_ERROR: return kBrokenText;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case kErrorSecureChannel: return kTlsText;
    default: break;
    }
    return std::string(context) + " (" + std::to_string(static_cast<unsigned long>(code)) + ")";
}

// The body's length as the head announces it, when the bytes read are that body unchanged (no
// content coding for WinHTTP to undo); nothing otherwise. A connection that ends before it
// may end without an error from WinHTTP.
std::optional<std::uint64_t> announcedLength(HINTERNET request) {
    wchar_t text[32];
    DWORD size = sizeof(text);
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_ENCODING, WINHTTP_HEADER_NAME_BY_INDEX,
                            text, &size, WINHTTP_NO_HEADER_INDEX) ||
        GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        return std::nullopt;
    size = sizeof(text);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                             text, &size, WINHTTP_NO_HEADER_INDEX) ||
        size == 0)
        return std::nullopt;
    std::uint64_t length = 0;
    for (const wchar_t* c = text; c < text + size / sizeof(wchar_t); ++c) {
        if (*c < L'0' || *c > L'9') return std::nullopt;
        length = length * 10 + static_cast<std::uint64_t>(*c - L'0');
    }
    return length;
}

// Lowercase hex SHA-256 of the DER SubjectPublicKeyInfo of the request's server certificate;
// empty with `error` set when there is no certificate or it cannot be encoded.
std::string serverKeyPin(HINTERNET request, const char*& error) {
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof(cert);
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) {
        error = kNoCertificateText;
        return {};
    }
    std::string pin;
    CERT_PUBLIC_KEY_INFO* info = &cert->pCertInfo->SubjectPublicKeyInfo;
    DWORD length = 0;
    if (CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, 0, nullptr, nullptr,
                            &length)) {
        std::string der(length, '\0');
        if (CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, 0, nullptr,
                                der.data(), &length)) {
            der.resize(length);
            pin = sha256Hex(der);
        }
    }
    CertFreeCertificateContext(cert);
    if (pin.empty()) error = kKeyMismatchText;
    return pin;
}

// The request in progress, closed exactly once: by the key check that refuses it, by the
// cancel watcher, or at its end. A synchronous call can wait up to a timeout, and closing
// the request from another thread ends it at once.
class OpenRequest {
public:
    ~OpenRequest() { stop(); }

    // Ends the watcher, which may still close a request of the connection.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (watcher_.joinable()) watcher_.join();
    }

    void begin(HINTERNET request) {
        std::lock_guard lock(mutex_);
        open_ = request;
        cancel_ = nullptr;
        cancelled_ = false;
    }

    // From now on the open request is closed once `flag` turns true.
    void watchCancel(const std::atomic<bool>* flag) {
        {
            std::lock_guard lock(mutex_);
            if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
            cancel_ = flag;
        }
        wake_.notify_all();
    }

    // Closes `request` unless that was done already.
    void close(HINTERNET request) {
        {
            std::lock_guard lock(mutex_);
            if (open_ != request) return;
            open_ = nullptr;
            cancel_ = nullptr;
        }
        WinHttpCloseHandle(request);
    }

    // Closes the request at its end; true when the watcher had cancelled it.
    bool end(HINTERNET request) {
        close(request);
        std::lock_guard lock(mutex_);
        return std::exchange(cancelled_, false);
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            wake_.wait_for(lock, std::chrono::milliseconds(200));
            if (open_ && cancel_ && cancel_->load()) {
                cancelled_ = true;
                HINTERNET request = std::exchange(open_, nullptr);
                cancel_ = nullptr;
                lock.unlock();
                WinHttpCloseHandle(request);
                lock.lock();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread watcher_;
    HINTERNET open_ = nullptr;
    const std::atomic<bool>* cancel_ = nullptr;
    bool cancelled_ = false;
    bool stopping_ = false;
};

// What one request shares with the status callback.
struct KeyCheck {
    const std::string* pin = nullptr;
    OpenRequest* open = nullptr;
    bool checked = false;
    const char* error = nullptr;  // set when the key was refused
};

void CALLBACK onStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    auto* check = reinterpret_cast<KeyCheck*>(context);
    if (!check || status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || check->checked) return;
    check->checked = true;
    const char* error = nullptr;
    std::string pin = serverKeyPin(request, error);
    if (!error && pin != *check->pin) error = kKeyMismatchText;
    if (!error) return;
    check->error = error;
    // Closing the handle here cancels the send: the request line never leaves.
    check->open->close(request);
}

// Parts of a base URL that WinHTTP needs; empty host when it cannot be used.
struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    bool secure = true;
};

Target crack(std::string_view baseUrl) {
    Target target;
    std::wstring url = wide(baseUrl);
    wchar_t host[256] = {};
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = 255;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (url.empty() || !WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return target;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return target;
    // WinHTTP takes blanks and control characters in a host name; no host has them.
    for (DWORD i = 0; i < parts.dwHostNameLength; ++i)
        if (host[i] <= L' ') return target;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.host.assign(host, parts.dwHostNameLength);
    target.port = parts.nPort;
    return target;
}

// The user's proxy settings, as the browser has them.
HINTERNET openSession() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
    const wchar_t* proxy = WINHTTP_NO_PROXY_NAME;
    const wchar_t* bypass = WINHTTP_NO_PROXY_BYPASS;
    if (WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        if (config.lpszProxy && *config.lpszProxy) {
            access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
            proxy = config.lpszProxy;
            if (config.lpszProxyBypass && *config.lpszProxyBypass) bypass = config.lpszProxyBypass;
        } else if (config.fAutoDetect || (config.lpszAutoConfigUrl && *config.lpszAutoConfigUrl)) {
            access = WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
        }
    }
    HINTERNET session = WinHttpOpen(L"Zorvane-KL-Launcher/1.0", access, proxy, bypass, 0);
    for (wchar_t* text : {config.lpszProxy, config.lpszProxyBypass, config.lpszAutoConfigUrl})
        if (text) GlobalFree(text);
    return session;
}

// The answer of one exchange before the cancel is taken into account.
struct Outcome {
    int status = 0;
    std::string error;
};

// A throwing reader ends the request like a refusing one: no exception leaves the backend.
template <typename Call>
bool guarded(Call call, bool& threw) {
    try {
        return call();
    } catch (...) {
        threw = true;
        return false;
    }
}

// Reads the body to its end into `reader`, in blocks of at most 256 KiB.
Outcome readBody(HINTERNET request, int status, HttpReader& reader) {
    const std::optional<std::uint64_t> length = announcedLength(request);
    std::uint64_t received = 0;
    std::string block;
    for (;;) {
        DWORD available = 0;
        DWORD got = 0;
        if (!WinHttpQueryDataAvailable(request, &available))
            return {0, describeWinHttpError(reader.breakContext, GetLastError())};
        if (available == 0) break;
        block.resize(std::min<DWORD>(available, kReadBlock));
        if (!WinHttpReadData(request, block.data(), static_cast<DWORD>(block.size()), &got))
            return {0, describeWinHttpError(reader.breakContext, GetLastError())};
        if (got == 0) break;
        received += got;
        bool threw = false;
        if (reader.write && !guarded([&] { return reader.write(block.data(), got); }, threw))
            return {0, threw ? kInternalText : ""};
    }
    if (length && received < *length) return {0, kBrokenText};
    return {status, {}};
}

}  // namespace

struct Http::State {
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    bool secure = true;
    std::string pin;
    HttpTimeouts timeouts;
    OpenRequest open;

    Outcome exchange(HINTERNET request, std::string_view body, std::string_view extraHeaders,
                     HttpReader& reader);
};

Http::Http(std::string_view baseUrl, std::string_view pin, HttpTimeouts timeouts)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.pin = std::string(pin);
    s.timeouts = timeouts;
    Target target = crack(baseUrl);
    if (target.host.empty()) return;
    s.secure = target.secure;
    s.session = openSession();
    if (!s.session) return;
    DWORD protocols = kProtocolTls12 | kProtocolTls13;
    // Systems without TLS 1.3 in WinHTTP refuse the pair; 1.2 alone is then the floor.
    if (!WinHttpSetOption(s.session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof(protocols))) {
        protocols = kProtocolTls12;
        WinHttpSetOption(s.session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
    }
    WinHttpSetTimeouts(s.session, static_cast<int>(timeouts.resolveMs),
                       static_cast<int>(timeouts.connectMs), static_cast<int>(timeouts.sendMs),
                       static_cast<int>(timeouts.receiveMs));
    // The wait for the answer's head is an option of its own: without it a server that takes
    // the request and never answers holds the call far beyond the receive timeout.
    DWORD headWait = static_cast<DWORD>(timeouts.receiveMs);
    WinHttpSetOption(s.session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headWait,
                     sizeof(headWait));
    // Transfer decompression is a saving, not a need: a system that refuses it still works.
    DWORD decompression = kDecompressGzipDeflate;
    WinHttpSetOption(s.session, kOptionDecompression, &decompression, sizeof(decompression));
    s.connection = WinHttpConnect(s.session, target.host.c_str(), target.port, 0);
}

bool Http::usable() const { return state_->connection != nullptr; }

HttpReply Http::stream(std::string_view method, std::string_view path, std::string_view body,
                       std::string_view extraHeaders, HttpReader& reader) {
    HttpReply reply;
    State& s = *state_;
    const std::wstring verb = wide(method);
    const std::wstring target = wide(encodePath(path));
    HINTERNET request =
        WinHttpOpenRequest(s.connection, verb.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, s.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request) {
        reply.error = describeWinHttpError("WinHttpOpenRequest", GetLastError());
        return reply;
    }
    s.open.begin(request);
    if (reader.cancel && !reader.cancelAfterStatus) s.open.watchCancel(reader.cancel);
    Outcome outcome = s.exchange(request, body, extraHeaders, reader);
    if (s.open.end(request)) {
        reply.error = kCancelledText;
    } else {
        reply.status = outcome.status;
        reply.error = std::move(outcome.error);
    }
    return reply;
}

Outcome Http::State::exchange(HINTERNET request, std::string_view body,
                              std::string_view extraHeaders, HttpReader& reader) {
    const bool pinned = secure && !pin.empty();
    KeyCheck check{&pin, &open};
    if (pinned) {
        // The pin is the trust decision, not the certificate chain.
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE |
                      SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
        WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
        WinHttpSetStatusCallback(request, onStatus, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
    }

    const std::wstring headers = wide(extraHeaders);
    const BOOL sent = WinHttpSendRequest(
        request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
        headers.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0,
        static_cast<DWORD>(body.size()), reinterpret_cast<DWORD_PTR>(&check));
    const DWORD sendError = sent ? 0 : GetLastError();
    if (check.error) return {0, check.error};
    if (!sent) return {0, describeWinHttpError(kNoConnectionText, sendError)};
    if (pinned && !check.checked) {
        const char* error = nullptr;
        if (serverKeyPin(request, error) != pin) return {0, error ? error : kKeyMismatchText};
    }

    if (!body.empty()) {
        DWORD written = 0;
        if (!WinHttpWriteData(request, body.data(), static_cast<DWORD>(body.size()), &written) ||
            written != body.size())
            return {0, describeWinHttpError(kSendFailedText, GetLastError())};
    }
    if (!WinHttpReceiveResponse(request, nullptr))
        return {0, describeWinHttpError(kNoAnswerText, GetLastError())};
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return {};

    bool threw = false;
    if (reader.begin && !guarded([&] { return reader.begin(static_cast<int>(status)); }, threw))
        return {0, threw ? kInternalText : ""};
    if (reader.cancel && reader.cancelAfterStatus) open.watchCancel(reader.cancel);
    return readBody(request, static_cast<int>(status), reader);
}

Http::~Http() {
    if (!state_) return;
    state_->open.stop();
    if (state_->connection) WinHttpCloseHandle(state_->connection);
    if (state_->session) WinHttpCloseHandle(state_->session);
}

}  // namespace zor
