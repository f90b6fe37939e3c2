#pragma once

#include <windows.h>
#include <winhttp.h>

#include <optional>

namespace zeltar {

// Wine 8 workaround. On Windows, closing a request handle from another thread
// ends a synchronous WinHTTP call blocked on it; under Wine 8 the call stays
// in its socket read (for good, while a server keeps the connection open and
// silent, or drips header bytes). Cancelling the I/O pending on the socket
// ends that read, and the call fails. WinHTTP does not hand out its socket, so
// it is found among the process's handles by the two ends of its connection.
bool running_under_wine();

// The two ends of the connection a request uses (socket addresses, as
// WinHTTP reports them), known once it is connected.
struct ConnectionEnds {
  unsigned char local[128];
  unsigned char remote[128];
};
std::optional<ConnectionEnds> connection_ends(HINTERNET request);

// Cancels the I/O pending on this process's socket with those two ends, if it
// still has one; any other handle is left alone.
void cancel_socket_io(const ConnectionEnds& ends);

}  // namespace zeltar
