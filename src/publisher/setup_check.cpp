#include "publisher/setup_check.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "publisher/authenticode.h"
#include "publisher/files.h"
#include "publisher/publish_error.h"
#include "publisher/configuration_file.h"
#include "trust/configuration.h"

namespace fs = std::filesystem;

namespace zeltar::publisher {
namespace {

constexpr std::uintmax_t largest_setup = 256 * 1024 * 1024;
constexpr std::size_t section_header_size = 40;

std::uint32_t little_endian(std::string_view bytes, std::size_t offset, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  }
  return value;
}

// The raw bytes of the one section of that name, from the section table.
std::string_view section_bytes(std::string_view image, std::string_view name,
                               const std::string& shown) {
  const auto fail = [&shown]() -> std::string_view {
    throw PublishError(shown + " is not a Windows program (PE) file");
  };
  const auto fits = [&image](std::uint64_t offset, std::uint64_t count) {
    return offset <= image.size() && count <= image.size() - offset;
  };
  if (!fits(0, 0x40) || image.substr(0, 2) != "MZ") return fail();
  const std::uint64_t header = little_endian(image, 0x3C, 4);
  if (!fits(header, 24) || image.substr(header, 4) != std::string_view("PE\0\0", 4)) return fail();
  const std::uint64_t count = little_endian(image, header + 6, 2);
  const std::uint64_t table = header + 24 + little_endian(image, header + 20, 2);
  if (!fits(table, count * section_header_size)) return fail();
  std::optional<std::string_view> found;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = table + i * section_header_size;
    std::string_view entry_name = image.substr(entry, 8);
    entry_name = entry_name.substr(0, entry_name.find('\0'));
    if (entry_name != name) continue;
    const std::uint64_t virtual_size = little_endian(image, entry + 8, 4);
    const std::uint64_t raw_size = little_endian(image, entry + 16, 4);
    const std::uint64_t raw_offset = little_endian(image, entry + 20, 4);
    if (found || !fits(raw_offset, raw_size)) return fail();
    found = image.substr(raw_offset, std::min(virtual_size, raw_size));
  }
  if (!found) {
    throw PublishError(shown + " carries no compiled-in configuration: it is not a ZELTAR setup, "
                       "or one built before setups could update themselves");
  }
  return *found;
}

}  // namespace

nlohmann::json read_setup_configuration(const fs::path& program) {
  const std::string shown = program.filename().string();
  const std::string image = read_whole_file(program, largest_setup);
  std::string_view text = section_bytes(image, embedded_configuration_section, shown);
  text = text.substr(0, text.find('\0'));
  nlohmann::json configuration = nlohmann::json::parse(text, nullptr, false);
  if (!configuration.is_object()) {
    throw PublishError(shown + ": its compiled-in configuration cannot be read");
  }
  return configuration;
}

std::vector<std::string> check_setup_program(const fs::path& program,
                                             const nlohmann::json& document_key,
                                             const std::optional<std::string>& server,
                                             const std::optional<nlohmann::json>& next_key) {
  const std::string shown = program.filename().string();
  std::error_code error;
  if (!fs::is_regular_file(program, error)) {
    throw PublishError("the setup " + program.string() + " is not a file");
  }
  AuthenticodeSignature signature;
  try {
    signature = check_authenticode_signature(program);
  } catch (const PublishError& problem) {
    throw PublishError(std::string("the setup is refused (installed setups replace themselves "
                                   "only with a signed one): ") + problem.what());
  }
  const nlohmann::json configuration = read_setup_configuration(program);
  if (!configuration_trusts(configuration, document_key)) {
    throw PublishError(shown + " was built with another public key than the one this release is "
                       "signed with: it could not verify any later document");
  }
  if (next_key && !configuration_trusts(configuration, *next_key)) {
    throw PublishError(shown + " does not trust the next key (--next-key): once documents are "
                       "signed with it, every player it updates would refuse them; build it with "
                       "a configuration that trusts both keys (zeltar-publish configure "
                       "--also-trust)");
  }
  if (server && (!configuration.contains("server") || configuration["server"] != *server)) {
    throw PublishError(shown + " was built for the server " +
                       configuration.value("server", nlohmann::json()).dump() + ", not " +
                       *server + ": it would look for updates elsewhere");
  }
  // Windows judges a signature without a time stamp by the present time, so
  // once the certificate expires every installed setup takes itself for
  // unsigned and never installs a downloaded one again.
  if (signature.time_stamp_problem.empty()) return {};
  return {shown + ": its signature carries " + signature.time_stamp_problem +
          ": Windows stops accepting the signature when its certificate expires, and installed "
          "setups then stop updating themselves (sign with a time stamp: "
          "ZELTAR_SIGN_TIMESTAMP_URL)"};
}

}  // namespace zeltar::publisher
