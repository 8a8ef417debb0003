// Linux backend of Http: one libcurl easy handle per object, so the requests of one object
// share one kept-alive connection. With a pin on https the server's key is checked inside
// the TLS handshake, so a server with another key receives no byte of the request.
#include "net/http.h"
#include "net/posix/curl_errors.h"
#include "net/transport_texts.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <strings.h>

#include "storage/digest.h"

namespace zor {

namespace {

using namespace transport;
using Clock = std::chrono::steady_clock;

constexpr long kReceiveBuffer = 256 * 1024;

// What the handshake callback needs; lives in the Http object, so a connection kept
// alive between requests never points at a finished request.
struct KeyCheck {
    // Compared byte for byte with sha256Hex of the leaf's DER-encoded public key, so it must be in
    // the form sha256Hex produces. An empty pin leaves the handshake callback uninstalled.
    std::string pin;
    // Cleared by stream before each request and read after curl_easy_perform; when set, it
    // outranks every other error in the reply.
    std::string error;  // set when the last handshake was refused
};

// One request's progress, seen by every curl callback.
struct Transfer {
    // Borrowed from stream's caller for one curl_easy_perform; every callback dereferences it.
    HttpReader* reader = nullptr;
    // 0 for a GET, else the body's size. onProgress compares the upload counter with it to choose
    // the send or receive limit, and stream uses it to word a failed send.
    curl_off_t uploadSize = 0;
    HttpTimeouts timeouts;
    // Moved on connect, on each header line and whenever curl's byte counters change; onProgress
    // measures idle time from it.
    Clock::time_point lastActivity = Clock::now();
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    CURL* curl = nullptr;
    bool connected = false;
    // True once a final (200 or above) header block has ended; it lets a cancel with
    // cancelAfterStatus act and selects reader.breakContext as the error context.
    bool headersDone = false;
    int status = 0;
    bool readerFailed = false;
    bool timedOut = false;
    bool cancelled = false;
    bool failedInside = false;  // a callback threw
};

// i2d is called twice: with a null pointer to learn the length, then to fill the string. Any
// failure yields an empty string, which never equals the non-empty pin this check runs with.
std::string publicKeyPin(X509* cert) {
    X509_PUBKEY* key = X509_get_X509_PUBKEY(cert);
    if (!key) return {};
    int size = i2d_X509_PUBKEY(key, nullptr);
    if (size <= 0) return {};
    std::string der(static_cast<std::size_t>(size), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_X509_PUBKEY(key, &out) != size) return {};
    return sha256Hex(der);
}

// Replaces the chain check: the leaf's key either matches the pin or the handshake ends.
int verifyPeerKey(X509_STORE_CTX* store, void* arg) {
    // arg is &State::keyCheck, passed through CURLOPT_SSL_CTX_DATA; it outlives every connection
    // of the Http object.
    auto* check = static_cast<KeyCheck*>(arg);
    X509* cert = X509_STORE_CTX_get0_cert(store);
    if (!cert) {
        check->error = kNoCertificateText;
    } else if (publicKeyPin(cert) != check->pin) {
        check->error = kKeyMismatchText;
    } else {
        // Accepts the chain whatever its CA trust: only the leaf's key is judged.
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    // With SSL_VERIFY_PEER set, returning 0 aborts the handshake before any request byte; stream
    // then reports check->error instead of curl's code.
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

CURLcode preparePinnedTls(CURL*, void* sslContext, void* arg) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    // Verification must be on for a refusal to end the handshake; the callback decides.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, verifyPeerKey, arg);
    return CURLE_OK;
}

// Runs after the connection and any TLS handshake, just before the request is sent. Restarting the
// idle clock here makes the send timeout count from the first byte sent.
int onConnected(void* arg, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(arg);
    t->connected = true;
    t->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// No exception may cross curl's C frames: a throwing callback ends the request instead.
template <typename Call>
bool guarded(Transfer* t, Call call) {
    try {
        return call();
    } catch (...) {
        t->failedInside = true;
        return false;
    }
}

// curl calls this per header line, the blank closing line included. A 100 block's blank line is
// skipped; the following 200 block's blank line records the status and calls begin once. A 3xx
// also counts, since redirects are not followed.
std::size_t onHeader(char* data, std::size_t, std::size_t size, void* arg) {
    auto* t = static_cast<Transfer*>(arg);
    t->lastActivity = Clock::now();
    std::string_view line(data, size);
    if (line != "\r\n" && line != "\n") return size;
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return size;  // an interim answer; the real one follows
    t->headersDone = true;
    t->status = static_cast<int>(code);
    // Returning 0 instead of size makes curl abort with a write error; readerFailed keeps stream
    // from describing that code.
    if (t->reader->begin && !guarded(t, [&] { return t->reader->begin(t->status); })) {
        t->readerFailed = true;
        return 0;
    }
    return size;
}

std::size_t onBody(char* data, std::size_t, std::size_t size, void* arg) {
    auto* t = static_cast<Transfer*>(arg);
    if (size == 0) return 0;
    // A refusal, such as FileSink's excess-data or cancel refusal, ends the download the same way,
    // with the reader's own text kept.
    if (t->reader->write && !guarded(t, [&] { return t->reader->write(data, size); })) {
        t->readerFailed = true;
        return 0;
    }
    return size;
}

// Also the place for the send and receive timeouts: curl's own limits count whole
// seconds and do not tell sending from waiting.
int onProgress(void* arg, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    // curl calls this regularly even while no bytes move, so cancel and idle limits apply during
    // silence. A non-zero return aborts the transfer.
    auto* t = static_cast<Transfer*>(arg);
    auto now = Clock::now();
    const HttpReader& reader = *t->reader;
    // Under cancelAfterStatus the flag is ignored until headersDone, so a download still gets its
    // status.
    if (reader.cancel && (t->headersDone || !reader.cancelAfterStatus) && reader.cancel->load()) {
        t->cancelled = true;
        return 1;
    }
    // The counters are cumulative totals, so any change means bytes moved. Example: if the
    // download counter stays at 5000 for over 60000 ms after the body is sent, the default receive
    // limit ends the request.
    if (down != t->lastDown || up != t->lastUp) {
        t->lastDown = down;
        t->lastUp = up;
        t->lastActivity = now;
    }
    if (!t->connected) return 0;  // the connect timeout rules until then
    // A GET has uploadSize 0, so receiveMs always applies; a 1000-byte POST at up=400 is still
    // sending and gets sendMs.
    long limit = up < t->uploadSize ? t->timeouts.sendMs : t->timeouts.receiveMs;
    if (now - t->lastActivity > std::chrono::milliseconds(limit)) {
        t->timedOut = true;
        return 1;
    }
    return 0;
}

// Splits on "\n", drops a trailing "\r" and skips empty lines. The caller frees the list after the
// perform.
curl_slist* headerList(std::string_view extraHeaders, bool post) {
    curl_slist* list = nullptr;
    bool hasContentType = false;
    while (!extraHeaders.empty()) {
        std::size_t eol = extraHeaders.find('\n');
        std::string_view line = extraHeaders.substr(0, eol);
        extraHeaders =
            eol == std::string_view::npos ? std::string_view{} : extraHeaders.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // 13 is the length of "Content-Type:"; the match ignores case.
        if (line.size() >= 13 && strncasecmp(line.data(), "Content-Type:", 13) == 0) {
            hasContentType = true;
        }
        list = curl_slist_append(list, std::string(line).c_str());
    }
    // The body goes out with the headers, without waiting for a "100 Continue".
    list = curl_slist_append(list, "Expect:");
    // An empty "Content-Type:" makes curl drop the form type it would otherwise add for
    // POSTFIELDS.
    if (post && !hasContentType) list = curl_slist_append(list, "Content-Type:");
    return list;
}

// scheme://host:port of a base URL, or empty when it cannot be used.
std::string originOf(std::string_view baseUrl, bool& secure) {
    std::string origin;
    CURLU* url = curl_url();
    if (!url) return origin;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(url, CURLUPART_URL, std::string(baseUrl).c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        std::string_view s(scheme);
        if ((s == "http" || s == "https") && *host != '\0') {
            secure = s == "https";
            origin = std::string(s) + "://" + host + ":" + port;
        }
    }
    // curl_free ignores null, so this cleanup runs on every outcome.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(url);
    return origin;
}

void initCurlOnce() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)result;
}

}  // namespace

// Network failures get fixed texts regardless of context; an unlisted code such as
// CURLE_WRITE_ERROR becomes context + " (23)".
std::string describeCurlError(std::string_view context, CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return kTimeoutText;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return kNotFoundText;
    case CURLE_COULDNT_CONNECT: return kCannotConnectText;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return kBrokenText;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return kTlsText;
    default: break;
    }
    return std::string(context) + " (" + std::to_string(static_cast<int>(code)) + ")";
}

// A null curl marks the object unusable. keyCheck lives here so kept-alive connections keep a
// valid pointer to it.
struct Http::State {
    CURL* curl = nullptr;
    bool secure = true;
    std::string origin;
    HttpTimeouts timeouts;
    KeyCheck keyCheck;
};

// Any failure returns with curl still null, so usable() is false and request answers with the
// bad-address text.
Http::Http(std::string_view baseUrl, std::string_view pin, HttpTimeouts timeouts)
    : state_(std::make_unique<State>()) {
    initCurlOnce();
    State& s = *state_;
    s.timeouts = timeouts;
    s.keyCheck.pin = std::string(pin);
    s.origin = originOf(baseUrl, s.secure);
    if (s.origin.empty()) return;
    CURL* curl = curl_easy_init();
    if (!curl) return;

    // Only this option and the pin options feed ok; the other settings are not checked.
    bool ok = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Zorvane-KL-Launcher/1.0");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Keeps dot segments as encodePath left them instead of letting curl squash them.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    // curl's connect timeout also covers name resolution, so both budgets are summed: 15000 +
    // 15000 = 30000 ms by default.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeouts.resolveMs + timeouts.connectMs);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    // Without this, curl never calls onProgress, and cancel and the idle limits stop working.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, onConnected);
    if (s.secure && !s.keyCheck.pin.empty()) {
        // The pin is the trust decision; a resumed TLS session would skip the key check.
        ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, preparePinnedTls) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &s.keyCheck) == CURLE_OK;
    }
    if (!ok) {
        curl_easy_cleanup(curl);
        return;
    }
    s.curl = curl;
}

Http::~Http() {
    if (state_ && state_->curl) curl_easy_cleanup(state_->curl);
}

bool Http::usable() const { return state_->curl != nullptr; }

HttpReply Http::stream(std::string_view method, std::string_view path, std::string_view body,
                       std::string_view extraHeaders, HttpReader& reader) {
    HttpReply reply;
    State& s = *state_;
    CURL* curl = s.curl;
    bool isGet = method == "GET";
    std::string url = s.origin + encodePath(path);
    std::string customMethod(method);
    curl_slist* headers = headerList(extraHeaders, !isGet);

    Transfer t;
    t.reader = &reader;
    t.uploadSize = isGet ? 0 : static_cast<curl_off_t>(body.size());
    t.timeouts = s.timeouts;
    t.curl = curl;
    // On a reused connection no handshake runs, so an old refusal must not be reported for this
    // request.
    s.keyCheck.error.clear();

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (isGet) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        // Clears a custom verb left on the handle by an earlier request.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    } else {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, t.uploadSize);
        // Never a null pointer: curl would read the body from stdin instead.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
        // customMethod lives until the perform ends, so the pointer stays valid.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST,
                         method == "POST" ? nullptr : customMethod.c_str());
    }
    // These pointers are reset to this stack frame's Transfer on every request, so no callback
    // sees a finished one.
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);

    CURLcode result = curl_easy_perform(curl);
    curl_off_t uploaded = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    // Detaches the list before freeing it, so the handle never holds a freed pointer.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);

    // Success leaves the body empty because the reader consumed it; any final status, 4xx
    // included, counts.
    if (result == CURLE_OK && !t.readerFailed) {
        reply.status = t.status;
        return reply;
    }
    // Fixed order: key refusal, a throwing callback, reader refusal, cancel, own timeout, then
    // curl's code worded by the phase reached.
    if (!s.keyCheck.error.empty()) {
        reply.error = s.keyCheck.error;
    } else if (t.failedInside) {
        reply.error = kInternalText;
    } else if (t.readerFailed) {
        // the reader keeps its own text
    } else if (t.cancelled) {
        reply.error = kCancelledText;
    } else if (t.timedOut) {
        reply.error = kTimeoutText;
    } else {
        std::string_view context = kNoAnswerText;
        if (t.headersDone) {
            context = reader.breakContext;
        } else if (!t.connected) {
            context = kNoConnectionText;
        } else if (uploaded < t.uploadSize) {
            context = kSendFailedText;
        }
        reply.error = describeCurlError(context, result);
    }
    return reply;
}

}  // namespace zor
