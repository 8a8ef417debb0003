// What every Http backend shares: the limit of a body kept in memory and the Russian texts
// of the failures each backend recognises in its own error codes.
#pragma once

#include <cstddef>

namespace zor::transport {

inline constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

inline constexpr char kTimeoutText[] = "сервер не отвечает (таймаут)";
inline constexpr char kNotFoundText[] = "адрес сервера не найден";
inline constexpr char kCannotConnectText[] = "не удаётся подключиться к серверу";
inline constexpr char kBrokenText[] = "соединение оборвалось";
inline constexpr char kTlsText[] = "ошибка защищённого соединения";
inline constexpr char kNoCertificateText[] = "нет сертификата сервера";
inline constexpr char kKeyMismatchText[] = "сертификат сервера не совпадает (возможна подмена соединения)";
inline constexpr char kBadAddressText[] = "некорректный адрес сервера";
inline constexpr char kTooLargeText[] = "слишком большой ответ";
inline constexpr char kInternalText[] = "внутренняя ошибка";  // a reader threw

}  // namespace zor::transport
