// The file input: which files it takes, how sizes read, and the widget on screen: a chosen file
// shows with its size and can be removed; a wrong type or a too large file is refused on the
// field and leaves the earlier choice.

#include "ui/widgets/file_input.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "screen.h"
#include "ui/component.h"

namespace qm::ui {
namespace {

TEST(FileRules, AcceptListsSizesAndProblems) {
  struct Accepts {
    const char* accept;
    ChosenFile file;
    bool expected;
  };
  const Accepts accepts[] = {
      {"", {"anything.bin", "", 1}, true},
      {".csv", {"Products.CSV", "", 1}, true},
      {".csv", {"products.csv.exe", "", 1}, false},
      {".csv, text/csv", {"list", "text/csv", 1}, true},
      {"image/*", {"logo.png", "image/png", 1}, true},
      {"image/*", {"logo.png", "", 1}, false},
      {"image/*", {"notes.txt", "text/plain", 1}, false},
      {" , ", {"x", "", 1}, true},
  };
  for (const Accepts& c : accepts) {
    EXPECT_EQ(acceptsFile(c.accept, c.file), c.expected) << c.accept << " " << c.file.name;
  }

  // One byte is singular, and units step by 1024: 1536 is "1.5 KB". 10239 / 1024 is about 9.999,
  // which reads "10 KB". 5 << 30 reads "5 GB".
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 bytes"},       {1, "1 byte"},
      {1023, "1023 bytes"}, {1024, "1 KB"},
      {1536, "1.5 KB"},     {12 * 1024 * 1024, "12 MB"},
      {10239, "10 KB"},     {std::uint64_t{5} << 30, "5 GB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(formatFileSize(bytes), text) << bytes;

  // The type message quotes the name and lists the accept entries with a blank after each comma.
  EXPECT_EQ(fileProblem({"logo.png", "image/png", 10}, ".csv,text/csv", 0),
            "\u201clogo.png\u201d is not a file this takes. Choose a file of type .csv, "
            "text/csv.");
  // 3 << 20 bytes is 3 MB, over the 1 MB given as 1 << 20.
  EXPECT_EQ(fileProblem({"big.csv", "text/csv", 3 << 20}, ".csv", 1 << 20),
            "\u201cbig.csv\u201d is 3 MB, larger than the 1 MB this takes.");
  // A file exactly at the limit passes; nullopt means there is no problem.
  EXPECT_EQ(fileProblem({"ok.csv", "text/csv", 1 << 20}, ".csv", 1 << 20), std::nullopt);
}

// A product import screen holding the chosen list.
class ImportScreen final : public Component<NoProps> {
 public:
  using Component::Component;
  // The chosen file is fed back as value. onChange stores the new choice, counts it and calls
  // invalidate so the widget re-renders with it.
  VNode render() override {
    return fileInput({.label = "Product list",
                      .hint = "A CSV file up to 1 MB.",
                      .accept = ".csv,text/csv",
                      .maxBytes = 1 << 20,
                      .value = chosen,
                      .onChange = [this](std::optional<ChosenFile> file) {
                        chosen = std::move(file);
                        ++changes;
                        invalidate();
                      }});
  }
  std::optional<ChosenFile> chosen;
  // Counts onChange calls, so the tests can show that refused files never reach the owner.
  int changes = 0;
};

class FileInputTest : public ::testing::Test {
 protected:
  // component() renders ImportScreen and points import_ at the instance, so tests can read chosen
  // and changes.
  void SetUp() override { screen_.show(component<ImportScreen>(NoProps{}, import_)); }
  DomNode input() { return screen_.find("input[type=file]"); }
  std::string message() {
    // query returns 0 when no error element is shown, and the result is then "".
    const DomNode error = screen_.dom.query(".qm-field__error");
    return error ? screen_.dom.textContent(error) : "";
  }
  // Settles after choosing so onChange's re-render is on screen before the checks.
  void choose(std::vector<ChosenFile> files) {
    screen_.dom.chooseFiles(input(), std::move(files));
    screen_.settle();
  }

  testing::Screen screen_;
  ComponentRef<ImportScreen> import_;
};

TEST_F(FileInputTest, AChosenFileShowsWithItsSizeAndCanBeRemoved) {
  EXPECT_EQ(screen_.dom.accessibleName(input()), "Product list");
  EXPECT_EQ(screen_.attribute(input(), "accept"), ".csv,text/csv");
  // 1536 bytes shows as "1.5 KB".
  choose({{"products.csv", "text/csv", 1536}});
  ASSERT_TRUE(import_->chosen.has_value());
  EXPECT_EQ(import_->chosen->name, "products.csv");
  // textContent joins the name, the size and the button text without separators.
  EXPECT_EQ(screen_.dom.textContent(screen_.find(".qm-file__chosen")), "products.csv1.5 KBRemove");
  // Focus stays on the input both after choosing and after removing.
  EXPECT_EQ(screen_.dom.activeElement(), input());

  screen_.dom.click(screen_.dom.byRole("button", "Remove products.csv"));
  screen_.settle();
  EXPECT_FALSE(import_->chosen.has_value());
  EXPECT_EQ(screen_.dom.query(".qm-file__chosen"), 0u);
  EXPECT_EQ(screen_.dom.value(input()), "") << "the input must forget the removed file";
  EXPECT_EQ(screen_.dom.activeElement(), input());
  EXPECT_TRUE(screen_.errors.empty());
}

TEST_F(FileInputTest, AWrongOrTooLargeFileIsRefusedOnTheField) {
  // A valid choice made first lets the loop show that a refusal keeps it.
  choose({{"products.csv", "text/csv", 2048}});
  struct Case {
    ChosenFile file;
    const char* message;
  };
  const Case cases[] = {
      {{"photo.png", "image/png", 100},
       "\u201cphoto.png\u201d is not a file this takes. Choose a file of type .csv, text/csv."},
      {{"huge.csv", "text/csv", 5 << 20},
       "\u201chuge.csv\u201d is 5 MB, larger than the 1 MB this takes."},
  };
  for (const Case& c : cases) {
    choose({c.file});
    EXPECT_EQ(message(), c.message) << c.file.name;
    EXPECT_EQ(screen_.attribute(input(), "aria-invalid"), "true") << c.file.name;
    // aria-describedby must include an id containing "-error", which ties the message to the
    // field.
    EXPECT_NE(screen_.attribute(input(), "aria-describedby").find("-error"), std::string::npos);
    // The earlier choice stands; the refused file is not kept in the input.
    ASSERT_TRUE(import_->chosen.has_value());
    EXPECT_EQ(import_->chosen->name, "products.csv") << c.file.name;
    EXPECT_EQ(screen_.dom.value(input()), "") << c.file.name;
  }
  // Only the first, valid choice reached onChange; both refused files did not.
  EXPECT_EQ(import_->changes, 1);

  // A good file clears the message; an emptied choice removes the file.
  choose({{"other.csv", "", 10}});
  // The type is empty, but the .csv ending is enough to accept the file.
  EXPECT_EQ(message(), "");
  EXPECT_EQ(import_->chosen->name, "other.csv");
  // Choosing no files reports nullopt, which clears the choice.
  choose({});
  EXPECT_FALSE(import_->chosen.has_value());
}

}  // namespace
}  // namespace qm::ui
