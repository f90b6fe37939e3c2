#include "publisher/authenticode.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "publisher/openssl_owners.h"
#include "publisher/publish_error.h"
#include "publisher/time_stamp.h"
#include "trust/lower_hex.h"

namespace fs = std::filesystem;

namespace zeltar::publisher {
namespace {

constexpr std::uint16_t pe32_magic = 0x10B;
constexpr std::uint16_t pe32_plus_magic = 0x20B;
constexpr std::size_t security_directory_index = 4;
constexpr std::uint16_t certificate_revision_2 = 0x0200;
constexpr std::uint16_t certificate_type_pkcs_signed_data = 0x0002;
constexpr char indirect_data_oid[] = "1.3.6.1.4.1.311.2.1.4";

using unique_pkcs7 = unique_any<PKCS7*, &PKCS7_free>;
using unique_x509_sig = unique_any<X509_SIG*, &X509_SIG_free>;
using unique_asn1_object = unique_any<ASN1_OBJECT*, &ASN1_OBJECT_free>;

class Program {
 public:
  explicit Program(const fs::path& path) : path_(path), stream_(path, std::ios::binary) {
    if (!stream_) throw PublishError("cannot read " + path.string());
    stream_.seekg(0, std::ios::end);
    size_ = static_cast<std::uint64_t>(stream_.tellg());
  }
  std::uint64_t size() const { return size_; }
  std::string read(std::uint64_t offset, std::uint64_t count) {
    if (offset > size_ || count > size_ - offset) not_a_program();
    std::string bytes(count, '\0');
    stream_.seekg(static_cast<std::streamoff>(offset));
    stream_.read(bytes.data(), static_cast<std::streamsize>(count));
    if (!stream_) throw PublishError("cannot read " + path_.string());
    return bytes;
  }
  std::uint32_t u32(std::uint64_t offset) { return little_endian(read(offset, 4)); }
  std::uint16_t u16(std::uint64_t offset) {
    return static_cast<std::uint16_t>(little_endian(read(offset, 2)));
  }
  // Feeds [begin, end) of the file to a digest.
  void digest(EVP_MD_CTX* context, std::uint64_t begin, std::uint64_t end) {
    std::vector<char> buffer(256 * 1024);
    stream_.seekg(static_cast<std::streamoff>(begin));
    while (begin < end) {
      const std::uint64_t count = std::min<std::uint64_t>(buffer.size(), end - begin);
      stream_.read(buffer.data(), static_cast<std::streamsize>(count));
      if (!stream_) throw PublishError("cannot read " + path_.string());
      EVP_DigestUpdate(context, buffer.data(), count);
      begin += count;
    }
  }
  [[noreturn]] void not_a_program() const {
    throw PublishError(path_.string() + " is not a Windows program (PE) file");
  }

 private:
  static std::uint32_t little_endian(const std::string& bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
      value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return value;
  }
  fs::path path_;
  std::ifstream stream_;
  std::uint64_t size_ = 0;
};

// Where the checksum, the security directory entry and the signature lie.
struct Layout {
  std::uint64_t checksum = 0;
  std::uint64_t security_entry = 0;
  std::uint64_t signature = 0;
  std::uint64_t signature_size = 0;
};

Layout read_layout(Program& program) {
  if (program.size() < 0x40 || program.read(0, 2) != "MZ") program.not_a_program();
  const std::uint64_t header = program.u32(0x3C);
  if (program.read(header, 4) != std::string("PE\0\0", 4)) program.not_a_program();
  const std::uint64_t optional = header + 24;
  const std::uint16_t magic = program.u16(optional);
  if (magic != pe32_magic && magic != pe32_plus_magic) program.not_a_program();
  const std::uint64_t directory_count = program.u32(optional + (magic == pe32_magic ? 92 : 108));
  Layout layout;
  layout.checksum = optional + 64;
  layout.security_entry =
      optional + (magic == pe32_magic ? 96 : 112) + 8 * security_directory_index;
  if (directory_count <= security_directory_index) return layout;  // no signature entry
  layout.signature = program.u32(layout.security_entry);
  layout.signature_size = program.u32(layout.security_entry + 4);
  return layout;
}

std::string subject_bytes(X509* certificate) {
  const X509_NAME* subject = X509_get_subject_name(certificate);
  const unsigned char* der = nullptr;
  std::size_t size = 0;
  if (!subject || X509_NAME_get0_der(subject, &der, &size) != 1) {
    throw PublishError("cannot read the signer's subject: " + openssl_reason());
  }
  return std::string(reinterpret_cast<const char*>(der), size);
}

std::string subject_name(X509* certificate) {
  unique_bio text(BIO_new(BIO_s_mem()));
  if (!text || X509_NAME_print_ex(text.get(), X509_get_subject_name(certificate), 0,
                                  XN_FLAG_RFC2253) < 0) {
    throw PublishError("cannot read the signer's subject: " + openssl_reason());
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(text.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

AuthenticodeSignature check_authenticode_signature(const fs::path& path) {
  Program program(path);
  const Layout layout = read_layout(program);
  const std::string name = path.filename().string();
  if (layout.signature == 0 || layout.signature_size < 8) {
    throw PublishError(name + " carries no Authenticode signature");
  }
  if (layout.signature < layout.security_entry + 8 ||
      layout.signature_size > program.size() - std::min(program.size(), layout.signature) ||
      layout.signature > program.size()) {
    throw PublishError(name + ": its signature table lies outside the file");
  }
  const std::uint32_t length = program.u32(layout.signature);
  const std::uint16_t revision = program.u16(layout.signature + 4);
  const std::uint16_t type = program.u16(layout.signature + 6);
  if (length < 8 || length > layout.signature_size || revision != certificate_revision_2 ||
      type != certificate_type_pkcs_signed_data) {
    throw PublishError(name + " carries no Authenticode signature of a known kind");
  }
  const std::string der = program.read(layout.signature + 8, length - 8);
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  unique_pkcs7 signed_data(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
  unique_asn1_object indirect(OBJ_txt2obj(indirect_data_oid, 1));
  if (!signed_data || !PKCS7_type_is_signed(signed_data.get()) ||
      !signed_data.get()->d.sign->contents || !indirect ||
      OBJ_cmp(signed_data.get()->d.sign->contents->type, indirect.get()) != 0 ||
      !signed_data.get()->d.sign->contents->d.other ||
      signed_data.get()->d.sign->contents->d.other->type != V_ASN1_SEQUENCE) {
    throw PublishError(name + ": its Authenticode signature cannot be read");
  }

  // The signed content, SpcIndirectDataContent: its body (without the outer
  // tag) is what the signer signed; its last member is the program's digest.
  const ASN1_STRING* content = signed_data.get()->d.sign->contents->d.other->value.sequence;
  const unsigned char* outer = ASN1_STRING_get0_data(content);
  const unsigned char* body = outer;
  long body_length = 0;
  int tag = 0, object_class = 0;
  if (ASN1_get_object(&body, &body_length, &tag, &object_class, ASN1_STRING_length(content)) &
      0x80) {
    throw PublishError(name + ": its Authenticode signature cannot be read");
  }
  const unsigned char* member = body;
  long member_length = 0;
  const unsigned char* after_first = body;
  if (ASN1_get_object(&after_first, &member_length, &tag, &object_class, body_length) & 0x80) {
    throw PublishError(name + ": its Authenticode signature cannot be read");
  }
  after_first += member_length;
  member = after_first;
  unique_x509_sig digest_info(
      d2i_X509_SIG(nullptr, &member, body_length - static_cast<long>(after_first - body)));
  if (!digest_info) throw PublishError(name + ": its Authenticode signature cannot be read");
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* signed_digest = nullptr;
  X509_SIG_get0(digest_info.get(), &algorithm, &signed_digest);
  const EVP_MD* md = EVP_get_digestbyobj(algorithm->algorithm);
  if (!md) throw PublishError(name + ": its signature uses an unknown digest");

  // The program's Authenticode digest: everything but the checksum, the
  // security directory entry and the signature itself.
  unique_md_context context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
    throw PublishError("cannot compute a digest: " + openssl_reason());
  }
  program.digest(context.get(), 0, layout.checksum);
  program.digest(context.get(), layout.checksum + 4, layout.security_entry);
  program.digest(context.get(), layout.security_entry + 8, layout.signature);
  program.digest(context.get(), layout.signature + layout.signature_size, program.size());
  unsigned char actual[EVP_MAX_MD_SIZE];
  unsigned int actual_size = 0;
  EVP_DigestFinal_ex(context.get(), actual, &actual_size);
  if (static_cast<int>(actual_size) != ASN1_STRING_length(signed_digest) ||
      std::memcmp(actual, ASN1_STRING_get0_data(signed_digest), actual_size) != 0) {
    throw PublishError(name + " was changed after it was signed: its Authenticode digest is " +
                       lower_hex(actual, actual_size) + ", the signature names " +
                       lower_hex(ASN1_STRING_get0_data(signed_digest),
                                 static_cast<std::size_t>(ASN1_STRING_length(signed_digest))));
  }

  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(signed_data.get());
  if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) != 1) {
    throw PublishError(name + ": its Authenticode signature has no single signer");
  }
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  X509* certificate = PKCS7_cert_from_signer_info(signed_data.get(), signer);
  const EVP_MD* signer_md = EVP_get_digestbyobj(signer->digest_alg->algorithm);
  if (!certificate || !signer_md) {
    throw PublishError(name + ": its Authenticode signature lacks the signer's certificate");
  }
  unique_bio digesting(BIO_new(BIO_f_md()));
  BIO* sink = BIO_new(BIO_s_null());
  if (!digesting || !sink || BIO_set_md(digesting.get(), signer_md) != 1) {
    BIO_free(sink);
    throw PublishError("cannot compute a digest: " + openssl_reason());
  }
  BIO_push(digesting.get(), sink);  // freed with the chain below
  BIO_write(digesting.get(), body, static_cast<int>(body_length));
  const int verified = PKCS7_signatureVerify(digesting.get(), signed_data.get(), signer, certificate);
  BIO_free(BIO_pop(digesting.get()));
  if (verified != 1) {
    openssl_reason();
    throw PublishError(name + ": its Authenticode signature does not verify");
  }
  return AuthenticodeSignature{time_stamp_problem(signer, certificate),
                               subject_bytes(certificate), subject_name(certificate)};
}

}  // namespace zeltar::publisher
