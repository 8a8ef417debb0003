// The Russian texts of the transport, each written once: the failures the Http backends
// recognise in their own error codes, the words a backend puts before a code it does not
// know, and the cancel that downloads, extraction, the patcher and the self-update share.
// Header-only, so code outside the net library (the pack reader) can use it too.
#pragma once

#include <cstddef>

namespace zor::transport {

inline constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

inline constexpr char kCancelledText[] = "отменено";

// Failures known by name, whatever the step.
inline constexpr char kTimeoutText[] = "сервер не отвечает (таймаут)";
inline constexpr char kNotFoundText[] = "адрес сервера не найден";
inline constexpr char kCannotConnectText[] = "не удаётся подключиться к серверу";
inline constexpr char kBrokenText[] = "соединение оборвалось";
inline constexpr char kTlsText[] = "ошибка защищённого соединения";
inline constexpr char kNoCertificateText[] = "нет сертификата сервера";
inline constexpr char kKeyMismatchText[] =
    "сертификат сервера не совпадает (возможна подмена соединения)";
inline constexpr char kBadAddressText[] = "некорректный адрес сервера";
inline constexpr char kTooLargeText[] = "слишком большой ответ";
inline constexpr char kInternalText[] = "внутренняя ошибка";  // a reader threw

// The step that failed, put before a code that has no text of its own: "<step> (<code>)".
inline constexpr char kNoConnectionText[] = "нет связи с сервером";  // also: no answer, no text
inline constexpr char kSendFailedText[] = "ошибка отправки";
inline constexpr char kNoAnswerText[] = "сервер не ответил";
inline constexpr char kReplyBrokenText[] = "обрыв связи";         // a body kept in memory
inline constexpr char kDownloadBrokenText[] = "обрыв загрузки";   // a body handed to a reader
inline constexpr char kDownloadFailedText[] = "ошибка загрузки";  // no answer, no text

}  // namespace zor::transport
