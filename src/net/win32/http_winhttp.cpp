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

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "storage/files.h"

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
                             text, &size, WINHTTP_NO_HEADER_INDEX) || size == 0)
        return std::nullopt;
    std::uint64_t length = 0;
    for (const wchar_t* c = text; c < text + size / sizeof(wchar_t); ++c) {
        if (*c < L'0' || *c > L'9') return std::nullopt;
        length = length * 10 + static_cast<std::uint64_t>(*c - L'0');
    }
    return length;
}

struct HandleCloser {
    void operator()(void* handle) const {
        if (handle) WinHttpCloseHandle(handle);
    }
};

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

// What one request shares with the status callback.
struct KeyCheck {
    const std::string* pin = nullptr;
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
    WinHttpCloseHandle(request);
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
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return target;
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

}  // namespace

struct Http::State {
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    bool secure = true;
    std::string pin;
    HttpTimeouts timeouts;

    // A reader's cancel flag is watched by a thread of its own: a synchronous read can wait
    // up to the receive timeout, and closing the request from outside ends it at once.
    std::mutex mutex;
    std::condition_variable wake;
    std::thread watcher;
    HINTERNET watched = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled = false;
    bool stopping = false;

    void watch() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            wake.wait_for(lock, std::chrono::milliseconds(200));
            if (watched && cancel && cancel->load()) {
                WinHttpCloseHandle(watched);
                watched = nullptr;
                cancelled = true;
            }
        }
    }

    // Starts watching `request`; the watcher closes it if `flag` turns true.
    void startWatching(HINTERNET request, const std::atomic<bool>* flag) {
        std::lock_guard lock(mutex);
        if (!watcher.joinable()) watcher = std::thread([this] { watch(); });
        watched = request;
        cancel = flag;
        cancelled = false;
    }

    // Stops watching; true when the watcher closed the request.
    bool stopWatching() {
        std::lock_guard lock(mutex);
        watched = nullptr;
        cancel = nullptr;
        return cancelled;
    }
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
    if (!WinHttpSetOption(s.session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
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

Http::~Http() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (state_->watcher.joinable()) state_->watcher.join();
    if (state_->connection) WinHttpCloseHandle(state_->connection);
    if (state_->session) WinHttpCloseHandle(state_->session);
}

HttpReply Http::request(std::string_view method, std::string_view path, std::string_view body,
                        std::string_view extraHeaders, HttpReader* reader) {
    HttpReply reply;
    State& s = *state_;
    if (!s.connection) {
        reply.error = kBadAddressText;
        return reply;
    }
    const std::wstring verb = wide(method);
    const std::wstring target = wide(encodePath(path));
    HINTERNET request = WinHttpOpenRequest(s.connection, verb.c_str(), target.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           s.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request) {
        reply.error = describeWinHttpError("WinHttpOpenRequest", GetLastError());
        return reply;
    }
    std::unique_ptr<void, HandleCloser> owned(request);

    const bool pinned = s.secure && !s.pin.empty();
    KeyCheck check;
    check.pin = &s.pin;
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
    if (check.error) {
        owned.release();  // the callback closed it
        reply.error = check.error;
        return reply;
    }
    if (!sent) {
        reply.error = describeWinHttpError("нет связи с сервером", sendError);
        return reply;
    }
    if (pinned && !check.checked) {
        const char* error = nullptr;
        if (serverKeyPin(request, error) != s.pin) {
            reply.error = error ? error : kKeyMismatchText;
            return reply;
        }
    }

    if (!body.empty()) {
        DWORD written = 0;
        if (!WinHttpWriteData(request, body.data(), static_cast<DWORD>(body.size()), &written) ||
            written != body.size()) {
            reply.error = describeWinHttpError("ошибка отправки", GetLastError());
            return reply;
        }
    }
    if (!WinHttpReceiveResponse(request, nullptr)) {
        reply.error = describeWinHttpError("сервер не ответил", GetLastError());
        return reply;
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return reply;

    if (reader) {
        // A throwing reader ends the request like a refusing one: no exception leaves here.
        bool threw = false;
        auto guarded = [&threw](const auto& call) {
            try {
                return call();
            } catch (...) {
                threw = true;
                return false;
            }
        };
        if (reader->begin && !guarded([&] { return reader->begin(static_cast<int>(status)); })) {
            if (threw) reply.error = kInternalText;
            return reply;
        }
        if (reader->cancel) s.startWatching(request, reader->cancel);
        const std::optional<std::uint64_t> length = announcedLength(request);
        std::uint64_t received = 0;
        std::string block(kReadBlock, '\0');
        bool ok = true;
        for (;;) {
            DWORD available = 0;
            DWORD got = 0;
            const BOOL read = WinHttpQueryDataAvailable(request, &available) &&
                              (available == 0 ||
                               WinHttpReadData(request, block.data(),
                                               available < kReadBlock ? available : kReadBlock, &got));
            if (!read) {
                const DWORD code = GetLastError();
                if (s.stopWatching()) {
                    owned.release();
                    reply.error = "отменено";
                } else {
                    reply.error = describeWinHttpError("обрыв загрузки", code);
                }
                return reply;
            }
            if (got == 0) break;
            received += got;
            if (reader->write && !guarded([&] { return reader->write(block.data(), got); })) {
                ok = false;
                break;
            }
        }
        if (s.stopWatching()) {
            owned.release();
            if (ok) reply.error = "отменено";
            return reply;
        }
        if (!ok) {
            if (threw) reply.error = kInternalText;
            return reply;
        }
        if (length && received < *length) {
            reply.error = kBrokenText;
            return reply;
        }
        reply.status = static_cast<int>(status);
        return reply;
    }

    const std::optional<std::uint64_t> length = announcedLength(request);
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) {
            reply.error = describeWinHttpError("обрыв связи", GetLastError());
            reply.body.clear();
            return reply;
        }
        if (available == 0) break;
        const std::size_t before = reply.body.size();
        reply.body.resize(before + available);
        DWORD got = 0;
        if (!WinHttpReadData(request, reply.body.data() + before, available, &got)) {
            reply.error = describeWinHttpError("обрыв связи", GetLastError());
            reply.body.clear();
            return reply;
        }
        reply.body.resize(before + got);
        if (reply.body.size() > kMaxBody) {
            reply.error = kTooLargeText;
            reply.body.clear();
            return reply;
        }
    }
    if (length && reply.body.size() < *length) {
        reply.error = kBrokenText;
        reply.body.clear();
        return reply;
    }
    reply.status = static_cast<int>(status);
    return reply;
}

HttpReply Http::get(std::string_view path) { return request("GET", path, {}, {}, nullptr); }

HttpReply Http::postJson(std::string_view path, std::string_view json) {
    return request("POST", path, json, "Content-Type: application/json\r\n", nullptr);
}

}  // namespace zor
