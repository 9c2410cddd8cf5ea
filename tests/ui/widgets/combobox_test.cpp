// The combobox: the list narrows as the person types (options starting with
// the text first), the keyboard moves and chooses, Escape and leaving put the
// chosen label back, and an owner that searches for itself gets the text.

#include "ui/widgets/combobox.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen.h"

namespace qm::ui {
namespace {

// Only the first option has a detail. The text "gra" starts two labels (Grace, Graham) and sits
// inside a third (Amina Grant), which gives the ordering test all three cases.
const std::vector<ComboboxOption> kCustomers = {
    {.value = "c1", .label = "Grace Wanjiru", .detail = "0712 000 111"},
    {.value = "c2", .label = "Amina Grant"},
    {.value = "c3", .label = "Otieno Ochieng"},
    {.value = "c4", .label = "Graham Kip"},
};

// Reduces options to labels so that results compare as plain strings.
std::vector<std::string> labelsOf(const std::vector<ComboboxOption>& options) {
  std::vector<std::string> out;
  for (const auto& option : options) out.push_back(option.label);
  return out;
}

// Labels that start with the text come first, then labels that contain it elsewhere; "gra" also
// matches "Grace", so case is ignored. Empty text keeps all four options, and text matching
// nothing leaves none.
TEST(MatchOptions, StartingMatchesComeFirst) {
  EXPECT_EQ(labelsOf(matchOptions(kCustomers, "gra")),
            (std::vector<std::string>{"Grace Wanjiru", "Graham Kip", "Amina Grant"}));
  EXPECT_EQ(matchOptions(kCustomers, "").size(), kCustomers.size());
  EXPECT_TRUE(matchOptions(kCustomers, "zz").empty());
}

class ComboboxTest : public ::testing::Test {
 protected:
  // onChange records each chosen value. onSearch is set only when search is true, so by default
  // the widget filters the list itself.
  void show(std::string value = "", bool search = false) {
    value_ = std::move(value);
    ComboboxProps props{
        .label = "Customer",
        .options = kCustomers,
        .value = value_,
        .onChange = [this](const std::string& chosen) { chosen_.push_back(chosen); }};
    if (search) props.onSearch = [this](const std::string& text) { searches_.push_back(text); };
    screen_.show(combobox(std::move(props)));
    // The field is found by its role and its label, "Customer".
    field_ = screen_.dom.byRole("combobox", "Customer");
  }
  // Settles pending renders first. Returns nothing while the listbox is hidden; otherwise returns
  // the text of each option's first child, which is the label the tests compare, so a detail line
  // is left out.
  std::vector<std::string> shownOptions() {
    screen_.settle();
    std::vector<std::string> out;
    if (screen_.dom.hasAttribute(screen_.dom.byRole("listbox"), "hidden")) return out;
    for (DomNode option : screen_.dom.allByRole("option")) {
      out.push_back(screen_.dom.textContent(screen_.dom.children(option).front()));
    }
    return out;
  }
  std::string activeOption() {
    screen_.settle();
    // aria-activedescendant names the id of the active option. When it is absent there is no
    // active option and the result is "".
    const auto id = screen_.dom.attribute(field_, "aria-activedescendant");
    return id ? screen_.dom.textContent(screen_.dom.children(screen_.dom.byId(*id)).front()) : "";
  }

  testing::Screen screen_;
  std::string value_;
  DomNode field_ = 0;
  std::vector<std::string> chosen_;
  std::vector<std::string> searches_;
};

TEST_F(ComboboxTest, TypingNarrowsTheListAndEnterChoosesTheActiveOption) {
  show();
  // The list stays closed until something is typed.
  EXPECT_EQ(screen_.attribute(field_, "aria-expanded"), "false");
  screen_.dom.type(field_, "gra");
  EXPECT_EQ(shownOptions(),
            (std::vector<std::string>{"Grace Wanjiru", "Graham Kip", "Amina Grant"}));
  EXPECT_EQ(screen_.attribute(field_, "aria-expanded"), "true");
  EXPECT_EQ(activeOption(), "Grace Wanjiru");
  // Starting on Grace among three shown options, two presses reach Amina and the third returns to
  // Grace. ArrowUp from the first option then goes to the last, Amina.
  screen_.dom.press(field_, "ArrowDown");
  screen_.dom.press(field_, "ArrowDown");
  screen_.dom.press(field_, "ArrowDown");  // wraps to the first
  screen_.dom.press(field_, "ArrowUp");
  EXPECT_EQ(activeOption(), "Amina Grant");
  screen_.dom.press(field_, "Enter");
  screen_.settle();
  // onChange receives the option's value "c2", not its label. The field shows the label and the
  // list closes.
  EXPECT_EQ(chosen_, (std::vector<std::string>{"c2"}));
  EXPECT_EQ(screen_.dom.value(field_), "Amina Grant");
  EXPECT_TRUE(shownOptions().empty());
}

TEST_F(ComboboxTest, ClickChoosesAndEscapeOrLeavingPutsTheChosenLabelBack) {
  show("c3");
  EXPECT_EQ(screen_.dom.value(field_), "Otieno Ochieng");
  // Selects all 14 characters of "Otieno Ochieng" so the typed text replaces them.
  screen_.dom.setSelection(field_, {0, 14});
  screen_.dom.type(field_, "kip");
  // Escape puts back the chosen label without calling onChange.
  screen_.dom.press(field_, "Escape");
  screen_.settle();
  EXPECT_EQ(screen_.dom.value(field_), "Otieno Ochieng");
  screen_.dom.setSelection(field_, {0, 14});
  screen_.dom.type(field_, "zz");
  EXPECT_EQ(screen_.dom.textContent(screen_.find(".qm-combobox__empty")), "No matches.");
  // Leaving the field also puts the label back, and neither way reports a choice.
  screen_.dom.blur(field_);
  screen_.settle();
  EXPECT_EQ(screen_.dom.value(field_), "Otieno Ochieng");
  EXPECT_TRUE(chosen_.empty());

  // ArrowDown opens the full list, not filtered by the label shown in the field.
  screen_.dom.press(field_, "ArrowDown");
  EXPECT_EQ(shownOptions().size(), kCustomers.size());
  screen_.dom.click(screen_.dom.byRole("option", "Graham Kip"));
  screen_.settle();
  EXPECT_EQ(chosen_, (std::vector<std::string>{"c4"}));
}

TEST_F(ComboboxTest, AnOwnerThatSearchesGetsTheTextAndShowsItsOwnOptions) {
  show("", true);
  screen_.dom.type(field_, "oc");
  // The owner gets the whole text after each typed character: "o", then "oc".
  EXPECT_EQ(searches_, (std::vector<std::string>{"o", "oc"}));
  // When the owner searches, the widget does not filter its options.
  EXPECT_EQ(shownOptions().size(), kCustomers.size()) << "the owner's options, unfiltered";
}

}  // namespace
}  // namespace qm::ui
