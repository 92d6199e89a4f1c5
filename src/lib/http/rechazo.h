// Connections the server will not serve (over its cap, or over the cap of
// one address): each is answered 503 with why, in Spanish, and closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

#include <boost/asio/ip/tcp.hpp>

namespace kovra::http {

// After an early error answer, or a refusal, what the client still sends is
// read and dropped for this long, so it sees the answer instead of a reset.
inline constexpr auto kLingerTime = std::chrono::milliseconds(500);

// Answers `socket` 503 and closes it. `refusing` counts the refusals still
// lingering (each holds its descriptor for a moment so the close does not
// reset the answer away); when it would pass `cupo`, the answer is written
// in one write that never blocks and the connection closed at once.
void rechazarConexion(boost::asio::ip::tcp::socket socket, bool porDireccion, std::atomic<std::size_t>& refusing,
                      std::size_t cupo);

}  // namespace kovra::http
