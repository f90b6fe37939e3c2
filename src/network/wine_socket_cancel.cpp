#include <winsock2.h>
#include <ws2tcpip.h>

#include "network/wine_socket_cancel.h"

#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zeltar {
namespace {

constexpr NTSTATUS info_length_mismatch = static_cast<NTSTATUS>(0xC0000004L);

static_assert(sizeof(SOCKADDR_STORAGE) == sizeof(ConnectionEnds::local));

bool same_address(const unsigned char (&reported)[128], const sockaddr_storage& b) {
  SOCKADDR_STORAGE a;
  std::memcpy(&a, reported, sizeof(a));
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof(x.sin6_addr)) == 0;
  }
  return false;
}

bool has_ends(SOCKET socket, const ConnectionEnds& ends) {
  sockaddr_storage local{};
  int local_size = sizeof(local);
  sockaddr_storage remote{};
  int remote_size = sizeof(remote);
  return getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
         same_address(ends.local, local) &&
         getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remote_size) == 0 &&
         same_address(ends.remote, remote);
}

// The handle values this process holds, as the system lists them.
std::vector<HANDLE> own_handles() {
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    ULONG needed = 0;
    const NTSTATUS status =
        NtQuerySystemInformation(SystemHandleInformation, buffer.data(),
                                 static_cast<ULONG>(buffer.size()), &needed);
    if (status == info_length_mismatch) {
      buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed));
      continue;
    }
    if (status != 0) return {};
    break;
  }
  const auto& listed = *reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
  const DWORD process = GetCurrentProcessId();
  std::vector<HANDLE> handles;
  for (ULONG i = 0; i < listed.Count; ++i) {
    const SYSTEM_HANDLE_ENTRY& entry = listed.Handle[i];
    if (entry.OwnerPid != process) continue;
    handles.push_back(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(entry.HandleValue)));
  }
  return handles;
}

}  // namespace

bool running_under_wine() {
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

std::optional<ConnectionEnds> connection_ends(HINTERNET request) {
  WINHTTP_CONNECTION_INFO info{};
  info.cbSize = sizeof(info);
  DWORD size = sizeof(info);
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_CONNECTION_INFO, &info, &size)) {
    return std::nullopt;
  }
  ConnectionEnds ends;
  std::memcpy(ends.local, &info.LocalAddress, sizeof(ends.local));
  std::memcpy(ends.remote, &info.RemoteAddress, sizeof(ends.remote));
  return ends;
}

void cancel_socket_io(const ConnectionEnds& ends) {
  WSADATA winsock{};
  if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return;
  for (const HANDLE handle : own_handles()) {
    if (has_ends(reinterpret_cast<SOCKET>(handle), ends)) CancelIoEx(handle, nullptr);
  }
  WSACleanup();
}

}  // namespace zeltar
