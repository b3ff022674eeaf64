// File text: the whole content of a file, read with every failure reported.
//
// read_file_text() reads a file from its start to its end. A read that fails part-way (EIO from a
// disk, a network file system or a device that went away) is a failure, never a shorter text; so
// is a regular file that ends before the size it had when it was opened (cut while it was read).
// A file that grew meanwhile is read to its new end.
//
// Threads: any; a plain function. Failures: throws FileReadError; its what() is
// "<file>: cannot be read (<reason>)" and code() the system's error number (EIO for an early end).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tarvik {

class FileReadError : public std::runtime_error {
  public:
    FileReadError(const std::filesystem::path& file, int code, const std::string& reason);
    int code() const { return code_; }

  private:
    int code_;
};

std::string read_file_text(const std::filesystem::path& file);

}  // namespace tarvik
