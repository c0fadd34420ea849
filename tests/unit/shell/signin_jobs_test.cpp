// The sign-in jobs' early answers, which come before any lock, store or request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../temp_dir.h"
#include "shell/signin/commands.h"

namespace {

// Runs the sign-in jobs in situations where they must answer before doing any real work. The value
// tells what stands at the path of the job's directory: nothing, or a regular file that keeps a
// directory from being made there. Blank credentials are refused by their own word in both
// situations, while a usable credential without a lock directory gives "busy".
enum class Dir { Missing, FileInItsPlace };

TEST(SigninJobs, BlankCredentialsAndUnmakeableDirectoriesAnswerBeforeAnyRequest) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; they bring jobs with
    // different parameters to one signature.
    shell::SigninJobResult (*run)(std::filesystem::path dir);
    Dir dir;
    const char* word;
  };
  const Case cases[] = {
      {"mint, empty", [](std::filesystem::path d) { return shell::mint_job(std::move(d), ""); }, Dir::Missing, "bad-token"},
      {"mint, three spaces", [](std::filesystem::path d) { return shell::mint_job(std::move(d), "   "); }, Dir::Missing, "bad-token"},
      {"mint, Unicode blanks", [](std::filesystem::path d) { return shell::mint_job(std::move(d), "\t\u00a0\u3000\n"); }, Dir::Missing, "bad-token"},
      {"share, empty", [](std::filesystem::path d) { return shell::adopt_job(std::move(d), ""); }, Dir::Missing, "bad-ticket"},
      {"share, blanks", [](std::filesystem::path d) { return shell::adopt_job(std::move(d), " \r\n "); }, Dir::Missing, "bad-ticket"},
      // A blank credential is judged before the lock, also where no lock could be made.
      {"mint, blank, no directory", [](std::filesystem::path d) { return shell::mint_job(std::move(d), " "); }, Dir::FileInItsPlace, "bad-token"},
      // No directory for the lock: "busy", before the platform is asked anything.
      {"mint, no directory", [](std::filesystem::path d) { return shell::mint_job(std::move(d), "access-1"); }, Dir::FileInItsPlace, "busy"},
      {"share, no directory", [](std::filesystem::path d) { return shell::adopt_job(std::move(d), "ticket-0123456789"); }, Dir::FileInItsPlace, "busy"},
      {"forget, no directory", [](std::filesystem::path d) { return shell::forget_job(std::move(d)); }, Dir::FileInItsPlace, "busy"},
  };
  for (const auto& c : cases) {
    signin::testing::TempDir tmp;
    auto dir = tmp.path() / "velmo-signin-test";
    // The temporary stream is closed at the end of this statement, so the file is in place before
    // the job runs.
    if (c.dir == Dir::FileInItsPlace) std::ofstream(dir) << "not a directory";
    // The path is passed as a copy, so it can still be examined below after the job has moved its
    // own.
    auto result = c.run(dir);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.word) << c.name;
    if (c.dir == Dir::Missing) {
      EXPECT_FALSE(std::filesystem::exists(dir)) << c.name << ": no lock was taken";
    }
  }
}

}  // namespace
