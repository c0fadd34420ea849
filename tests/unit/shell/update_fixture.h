// Scratch folders and minisign key pairs made with the real `minisign` tool, for the update tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace update_test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

inline std::string quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A fresh folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kdx-update-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A password-less minisign key pair in `dir`.
class MinisignKey {
 public:
  MinisignKey(const std::filesystem::path& dir, const std::string& name)
      : pub_(dir / (name + ".pub")), sec_(dir / (name + ".key")) {
    const std::string cmd = "minisign -G -W -p " + quote(pub_) + " -s " + quote(sec_) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // The base64 line of minisign.pub, as the build setting holds it.
  std::string public_line() const {
    std::istringstream in(read_file(pub_));
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    return line;
  }
  // Signs `file` and returns the .minisig text.
  std::string sign(const std::filesystem::path& file, const std::string& flags = "",
                   const std::string& trusted_comment = "velmo test installer") const {
    const auto sig = file.string() + ".minisig";
    const std::string cmd = "minisign -S " + flags + " -s " + quote(sec_) + " -t '" + trusted_comment + "' -m " +
                            quote(file) + " -x " + quote(sig) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(sig);
  }

 private:
  std::filesystem::path pub_, sec_;
};

}  // namespace update_test
