/*
 * Runs the self-update on a worker thread. start launches one thread running run, which fetches
 * the signed description, compares versions, downloads the new executable with retries, checks its
 * SHA-256 and swaps the files. Every path through run ends by setting state or failing; version_
 * and error_ are guarded by mutex_ for readers on other threads. Cancellation goes through
 * cancelRequested, which the retry rule and the download both watch; the destructor sets it and
 * then joins.
 */
#include "selfupdate/selfupdate.h"

#include "selfupdate/launcher_files.h"
#include "selfupdate/update_steps.h"

#include "net/release_signature.h"
#include "net/retry.h"
#include "net/transport_texts.h"
#include "platform/file_meta.h"
#include "storage/digest.h"

namespace zor {

namespace fs = std::filesystem;

SelfUpdate::SelfUpdate(fs::path exe, SelfUpdateOptions options)
    : exe_(std::move(exe)), options_(options) {}

SelfUpdate::~SelfUpdate() {
    // Set before the join so a running worker stops early instead of finishing a download.
    cancelRequested = true;
    wait();
}

void SelfUpdate::start(std::string cdn, std::string pin) {
    if (worker_.joinable()) return;
    // cdn and pin are moved into the lambda, so the worker owns its copies after the caller's
    // strings are gone.
    worker_ = std::thread([this, cdn = std::move(cdn), pin = std::move(pin)] { run(cdn, pin); });
}

void SelfUpdate::wait() {
    if (worker_.joinable()) worker_.join();
}

std::string SelfUpdate::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

std::string SelfUpdate::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// error_ is written before state becomes Failed, so a reader that sees Failed finds the text.
void SelfUpdate::fail(std::string text) {
    {
        std::lock_guard lock(mutex_);
        error_ = std::move(text);
    }
    state = SelfUpdateState::Failed;
}

RetryRule SelfUpdate::retryRule(std::chrono::milliseconds pause) const {
    RetryRule rule;
    rule.pause = pause;
    // The rule points at this object's member, so it is valid only while this SelfUpdate lives.
    rule.cancel = &cancelRequested;
    return rule;
}

void SelfUpdate::run(const std::string& cdn, const std::string& pin) {
    const BaseUrl base = splitBaseUrl(cdn);
    Http http(base.origin, pin, options_.timeouts);

    // A missing description means nothing is published: no retry.
    SignedDocument fetched = fetchSigned(http, base.basePath + launcherFiles().description,
                                         releaseKey, retryRule(options_.descriptionPause), true);
    const HttpReply& reply = fetched.reply;
    if (reply.status == 404) {
        state = SelfUpdateState::NoUpdate;
        return;
    }
    // Checked before the status, so a cancelled fetch is reported as cancelled rather than as its
    // HTTP failure.
    if (cancelRequested) return fail(transport::kCancelledText);
    if (reply.status != 200)
        return fail(reply.error.empty() ? "HTTP " + std::to_string(reply.status) : reply.error);
    // A signature refusal fails the update even when the reply was 200.
    if (!fetched.refusal.empty()) return fail(std::move(fetched.refusal));

    UpdateDescription description;
    if (!parseUpdateDescription(reply.body, description)) return fail(kBadDescriptionText);
    {
        std::lock_guard lock(mutex_);
        version_ = description.version;
    }
    // With LAUNCHER_VERSION "1.1.6", a description of "1.1.6" or "1.1.5" ends as NoUpdate and only
    // "1.1.7" or later goes on.
    if (!isNewerVersion(description.version, LAUNCHER_VERSION)) {
        state = SelfUpdateState::NoUpdate;
        return;
    }
    // Checked only once an update is wanted and before any download, so the name cannot leave
    // "/launcher/" and the digest has the right length.
    if (!isSafeUpdateDescription(description)) return fail(kBadDescriptionText);

    state = SelfUpdateState::Downloading;
    total = description.size;

    const fs::path folder = exe_.parent_path();
    const fs::path newExe = folder / launcherFiles().newExe;
    // A leftover file from an earlier run is removed before a new download starts.
    platform::deleteFile(newExe);
    const std::string path = base.basePath + "/launcher/" + description.file;
    std::string error;
    RetryRule downloads = retryRule(options_.downloadPause);
    // No pause after the last failed try, so the failure is reported at once.
    downloads.pauseAfterLast = false;
    retry(downloads, [&](int) {
        // Reset on each try because every try downloads from offset 0.
        downloaded = 0;
        // Deltas may be negative in two's complement; the wrapping add keeps the sum right.
        error = http.download(
            path, newExe, 0, [this](const std::uint64_t& delta) { downloaded += delta; },
            cancelRequested);
        return error.empty() ? Try::Done : Try::AfterPause;
    });
    if (!error.empty()) {
        platform::deleteFile(newExe);
        return fail(std::move(error));
    }

    std::string digest;
    // A file that cannot be read and a digest mismatch both count as damage, and the string
    // comparison is exact.
    if (!sha256OfFile(newExe, digest) || digest != description.sha256) {
        platform::deleteFile(newExe);
        return fail(kDamagedUpdateText);
    }

    // A launcher that is closing does not swap files under the next one's start.
    if (cancelRequested) {
        platform::deleteFile(newExe);
        return fail(transport::kCancelledText);
    }
    error = swapLauncher(exe_, newExe, folder / launcherFiles().oldExe);
    if (!error.empty()) return fail(std::move(error));
    // Recorded only after the swap succeeded, just before state becomes Ready.
    recordLauncherVersion(description.version);
    state = SelfUpdateState::Ready;
}

}  // namespace zor
