#pragma once

#include <filesystem>
#include <string>

namespace zeltar::publisher {

// What a signature that covers its program says beyond that.
struct AuthenticodeSignature {
  // What is wrong with its time stamp (time_stamp.h), empty when it holds.
  std::string time_stamp_problem;
  // The signer's certificate's subject: its DER bytes, which Windows
  // compares, and a readable form for messages.
  std::string signer_subject;
  std::string signer_name;
};

// Checks that a Windows program carries an Authenticode signature that
// covers it as it is now: the signature's digest equals the program's
// Authenticode digest, and the signer's signature over it verifies. Whether
// the signer is trusted is for Windows to decide on the player's machine.
// Raises a PublishError that says what is wrong.
AuthenticodeSignature check_authenticode_signature(const std::filesystem::path& program);

}  // namespace zeltar::publisher
