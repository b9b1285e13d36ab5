// The preference file: reading, keeping other keys, refusing what it cannot
// read without touching it, and surviving a crash between write and rename.
#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace app::testing {
namespace {

// Exercises the JSON preference store directly on temporary folders, then once through a whole
// shell. Reads report a failure separately from an absent text, and writes return something truthy
// only when they fail, hence the ASSERT_FALSE around saves. Several tests open a second store on
// the same folder, so that what they read must come from the disk.
constexpr char kKey[] = "tillbrio.administration.entry";

TEST(PreferenceStore, ReadsWhatWasWrittenAndKeepsOtherKeys) {
  TemporaryFolder folder;
  JsonFilePreferenceStore store(folder.path() / "a" / "b");
  // A file that does not exist yet is no failure: both the failure and the text are absent.
  auto nothing = store.readText(kKey);
  EXPECT_FALSE(nothing.failed());
  EXPECT_FALSE(nothing.text);

  WriteFile(store.file(), R"({"autre": [1, 2], "tillbrio.administration.entry": null})");
  EXPECT_FALSE(store.readText(kKey).text) << "null reads as nothing";
  ASSERT_FALSE(store.writeText(kKey, "https://caisse.example/boutiques/été/connexion"));
  // This second save has to parse the file that now holds accented text, and still carry the other
  // key over.
  ASSERT_FALSE(store.writeText(kKey, kSite));
  JsonFilePreferenceStore reopened(folder.path() / "a" / "b");
  EXPECT_EQ(reopened.readText(kKey).text, kSite);
  EXPECT_NE(ReadFile(store.file()).find("\"autre\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(store.temporaryFile()));
}

TEST(PreferenceStore, AnUnreadableFileFailsAndStaysUntilTheNextSave) {
  // Empty, cut short, an array instead of an object, not UTF-8, then valid JSON whose value is
  // neither text nor null.
  const char* contents[] = {"", "{", "[\"tillbrio.administration.entry\"]", "\xff\xfe{}",
                            R"({"tillbrio.administration.entry": 42})",
                            R"({"tillbrio.administration.entry": {"a": "b"}})",
                            R"({"tillbrio.administration.entry": true})"};
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    TemporaryFolder folder;
    JsonFilePreferenceStore store(folder.path());
    WriteFile(store.file(), content);
    auto read = store.readText(kKey);
    EXPECT_TRUE(read.failed());
    EXPECT_FALSE(read.text);
    // Reading must leave the damaged bytes as they are; only the save below replaces them.
    EXPECT_EQ(ReadFile(store.file()), content);
    ASSERT_FALSE(store.writeText(kKey, kSite));
    EXPECT_EQ(store.readText(kKey).text, kSite);
  }
  TemporaryFolder folder;
  JsonFilePreferenceStore store(folder.path());
  std::filesystem::create_directories(store.file());  // a folder where the file should be
  EXPECT_TRUE(store.readText(kKey).failed());
  // A file cannot be renamed over a folder, so the save has to report a failure too.
  EXPECT_TRUE(store.writeText(kKey, kSite));
}

TEST(PreferenceStore, ACrashBetweenWriteAndRenameKeepsTheOldAddress) {
  TemporaryFolder folder;
  JsonFilePreferenceStore store(folder.path());
  ASSERT_FALSE(store.writeText(kKey, kSite));
  const std::string before = ReadFile(store.file());

  // What a save that died before its rename leaves: the new content, complete or
  // torn, in the temporary file only.
  ASSERT_FALSE(platform::writeFileDurably(store.temporaryFile(), "{\"tillbrio.administration.entry\": \"https://aut"));
  JsonFilePreferenceStore restarted(folder.path());
  // The torn text is not valid JSON, so a successful read shows that the temporary file was not
  // consulted.
  EXPECT_EQ(restarted.readText(kKey).text, kSite);
  EXPECT_EQ(ReadFile(store.file()), before);
  EXPECT_TRUE(std::filesystem::exists(store.temporaryFile()));

  // The next save goes through the same temporary file and leaves none.
  ASSERT_FALSE(restarted.writeText(kKey, "https://autre.example/boutiques/sud/connexion"));
  EXPECT_EQ(restarted.readText(kKey).text, "https://autre.example/boutiques/sud/connexion");
  EXPECT_FALSE(std::filesystem::exists(store.temporaryFile()));
}

TEST(StartUp, ACorruptedFileShowsItsFailureAndASaveReplacesIt) {
  Shell shell;
  // Written before Start, so that the start-up sequence finds the damaged file.
  WriteFile(shell.store.file(), "\x01garbage");
  shell.Start();
  // Asserted rather than expected, because the next line dereferences the error.
  ASSERT_TRUE(shell.home().error());
  EXPECT_TRUE(shell.Shows(*shell.home().error()));
  EXPECT_EQ(ReadFile(shell.store.file()), "\x01garbage");

  shell.TapField();
  ASSERT_TRUE(shell.view.Type(kSite));
  shell.view.Tap("Ouvrir mon espace");
  EXPECT_FALSE(shell.home().error());
  // Stored reads through the store again, so this also shows that the file parses once more.
  EXPECT_EQ(shell.Stored(), kSite);
  EXPECT_TRUE(shell.view.FindByText("Imprimer la page"));
}

}  // namespace
}  // namespace app::testing
