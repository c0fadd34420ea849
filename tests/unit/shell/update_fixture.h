// Scratch folders and minisign key pairs made with the real `minisign` tool, for the update tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../temp_dir.h"

namespace update_test {

using signin::testing::read_file;
using signin::testing::write_file;

inline std::string quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

using ScratchDir = signin::testing::TempDir;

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
