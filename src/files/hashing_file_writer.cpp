/*
 * Hashes each block and then writes it, in call order, until finish() ends the digest and closes
 * the handle, so no write may follow.
 */
#include "files/hashing_file_writer.h"

#include "files/file_system.h"
#include "trust/lower_hex.h"

namespace zeltar {

HashingFileWriter::HashingFileWriter(const std::filesystem::path& target, DWORD disposition,
                                     const HashAlgorithm& sha256)
    : hash_(sha256),
      // finish() reads the file's times through this handle, which Windows
      // allows only with the right to read its attributes.
      output_(::CreateFileW(extended_length_path(target).c_str(),
                            GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                            disposition, FILE_ATTRIBUTE_NORMAL, nullptr)) {}

bool HashingFileWriter::write(const unsigned char* data, std::size_t size) {
  hash_.feed(data, size);
  DWORD done = 0;
  // A short write also fails: with 60 of 100 bytes written, written_ stays as it was, but the hash
  // has already taken all 100.
  if (!::WriteFile(output_.get(), data, static_cast<DWORD>(size), &done, nullptr) ||
      done != size) {
    return false;
  }
  written_ += size;
  return true;
}

WrittenTree::File HashingFileWriter::finish() {
  const Bytes digest = hash_.finish();
  WrittenTree::File file{lower_hex(digest.data(), digest.size()),
                         stamp_closing_writer(output_.get())};
  // The stamp is taken through the open handle, so closing comes after it.
  output_.reset();
  return file;
}

}  // namespace zeltar
