/*
 * Checks the printer commands against a scripted spooler: each case scripts which spooler step
 * fails, runs printEscPos or listPrinters, and compares both the CommandError message and the
 * exact sequence of spooler calls the command made. ScriptedSpooler hands out printers that log
 * into the spooler's own `calls` and `written`, so a test reads one log whatever printer object
 * was opened. The last test goes through a BridgeDispatcher with registerPrinterCommands to show
 * that bad arguments are refused before any spooler call, and that a valid call answers null and
 * passes its bytes through.
 */
#include "core/printers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bridge.h"

namespace qm {
namespace {

using json = nlohmann::ordered_json;

// A spooler whose answers are scripted per test and which records every call in order, so the
// command layer's call sequence can be checked for each failure. The real spoolers are tested
// against CUPS in the platform tests; these failures cannot be provoked there.
class ScriptedSpooler : public PrintSpooler {
 public:
  // Every field defaults to the success path, so a case names only the step that should fail, e.g.
  // `{.startsPage = false}`.
  struct Script {
    Enumeration enumeration;
    std::optional<std::string> defaultName;
    bool opens = true;
    bool startsDocument = true;
    bool startsPage = true;
    std::optional<std::size_t> writes;  // nullopt: the write fails
    bool acceptsAll = true;             // when true, `writes` is ignored and all bytes are taken
  };

  explicit ScriptedSpooler(Script script) : script_(std::move(script)) {}

  // Public so tests compare them directly; each entry is the step's name plus its argument where
  // it has one, e.g. "open Bar" or "write 8".
  std::vector<std::string> calls;
  // Holds only the bytes of the latest write, since each write replaces the whole vector.
  std::vector<std::uint8_t> written;

  Enumeration enumeratePrinters() override {
    calls.push_back("enumerate");
    return script_.enumeration;
  }
  std::optional<std::string> defaultPrinter() override {
    calls.push_back("default");
    return script_.defaultName;
  }
  std::unique_ptr<Printer> open(std::string_view name) override {
    calls.push_back("open " + std::string(name));
    // A failed open answers nullptr; the expected logs show the command then makes no further
    // call, not even close.
    if (!script_.opens) return nullptr;
    return std::make_unique<ScriptedPrinter>(*this);
  }

 private:
  // Keeps no state of its own: every step logs to the owning spooler and answers from its script,
  // so the spooler must outlive each printer it opens.
  class ScriptedPrinter : public Printer {
   public:
    explicit ScriptedPrinter(ScriptedSpooler& spooler) : spooler_(spooler) {}
    bool startDocument(std::string_view name) override {
      spooler_.calls.push_back("startDocument " + std::string(name));
      return spooler_.script_.startsDocument;
    }
    bool startPage() override {
      spooler_.calls.push_back("startPage");
      return spooler_.script_.startsPage;
    }
    std::optional<std::size_t> write(std::span<const std::uint8_t> bytes) override {
      spooler_.calls.push_back("write " + std::to_string(bytes.size()));
      spooler_.written.assign(bytes.begin(), bytes.end());
      // With acceptsAll false, `writes` of 5 against 8 bytes models a short write, and nullopt a
      // failed one.
      return spooler_.script_.acceptsAll ? std::optional(bytes.size()) : spooler_.script_.writes;
    }
    void endPage() override { spooler_.calls.push_back("endPage"); }
    void endDocument() override { spooler_.calls.push_back("endDocument"); }
    void close() override { spooler_.calls.push_back("close"); }

   private:
    ScriptedSpooler& spooler_;
  };

  Script script_;
};

using Calls = std::vector<std::string>;

// One table row: the spooler's script, the bytes sent, the expected message, and the full call log
// expected afterwards.
struct PrintCase {
  const char* label;
  ScriptedSpooler::Script script;
  std::vector<std::uint8_t> bytes;
  const char* error;  // nullptr: success
  Calls calls;
};

TEST(PrintEscPos, AnswersEachFailureWithItsMessageAndUnwindsTheSpooler) {
  // Eight bytes with a zero byte inside, so a command that stopped at that zero would log a write
  // shorter than "write 8".
  const std::vector<std::uint8_t> receipt = {0x1b, 0x40, 'H', 'i', 0x00, 0x1d, 0x56, 0x00};
  // The logs pin the unwinding order: a refused document still gets close, a refused page gets
  // endDocument and close but no endPage, and a failed or short write still ends page and document
  // before close. Empty bytes are refused before open.
  const PrintCase cases[] = {
      {"success",
       {},
       receipt,
       nullptr,
       {"open Bar", "startDocument Quillmart receipt", "startPage", "write 8", "endPage",
        "endDocument", "close"}},
      {"nothing to print", {}, {}, "There was nothing to print.", {}},
      {"cannot open", {.opens = false}, receipt, "Could not open printer \"Bar\".", {"open Bar"}},
      {"job refused",
       {.startsDocument = false},
       receipt,
       "The printer refused the job.",
       {"open Bar", "startDocument Quillmart receipt", "close"}},
      {"page refused",
       {.startsPage = false},
       receipt,
       "The printer refused the page.",
       {"open Bar", "startDocument Quillmart receipt", "startPage", "endDocument", "close"}},
      {"write failed",
       {.writes = std::nullopt, .acceptsAll = false},
       receipt,
       "The receipt could not be sent to the printer.",
       {"open Bar", "startDocument Quillmart receipt", "startPage", "write 8", "endPage",
        "endDocument", "close"}},
      {"short write",
       {.writes = 5, .acceptsAll = false},
       receipt,
       "The printer accepted only part of the receipt.",
       {"open Bar", "startDocument Quillmart receipt", "startPage", "write 8", "endPage",
        "endDocument", "close"}},
  };
  // A fresh spooler per case keeps each log to that case alone.
  for (const auto& test : cases) {
    ScriptedSpooler spooler(test.script);
    std::string error;
    try {
      printEscPos(spooler, "Bar", test.bytes);
    } catch (const CommandError& e) {
      error = e.what();
    }
    // An empty string stands for success, matching a case whose error is nullptr.
    EXPECT_EQ(error, test.error ? test.error : "") << test.label;
    EXPECT_EQ(spooler.calls, test.calls) << test.label;
  }
}

TEST(PrintEscPos, TheOpenFailureQuotesThePrinterNameUnchanged) {
  // An empty name, quotes, backslashes and non-ASCII text must all appear in the message exactly
  // as given, with no escaping.
  for (const char* name : {"", "Kitchen \"2\"", "\\\\server\\EPSON TM-T20", "Caixa ñ 收据"}) {
    ScriptedSpooler spooler({.opens = false});
    try {
      printEscPos(spooler, name, std::vector<std::uint8_t>{1});
      // Reached only if nothing was thrown, i.e. the failing open went unreported.
      ADD_FAILURE() << name;
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()), "Could not open printer \"" + std::string(name) + "\".");
    }
  }
}

TEST(PrintEscPos, ANameWithANulInsideOpensNoPrinter) {
  // Read up to the NUL, the name would be another printer's.
  const std::string name("Bar\0 2", 6);
  // This script opens successfully, so the empty log at the end proves the name is refused before
  // open is called rather than by the spooler.
  ScriptedSpooler spooler({});
  try {
    printEscPos(spooler, name, std::vector<std::uint8_t>{1});
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message(), "Could not open printer \"" + name + "\".");
  }
  EXPECT_EQ(spooler.calls, Calls{});
}

// `expected` is either the array answer or, when enumeration fails, the error message held as a
// json string.
struct ListCase {
  const char* label;
  PrintSpooler::Enumeration enumeration;
  std::optional<std::string> defaultName;
  json expected;  // a string: the error
};

TEST(ListPrinters, ReportsTheSpoolersPrintersInOrderWithTheDefaultMarked) {
  auto entry = [](const char* name, bool isDefault) {
    json printer;
    printer["id"] = name;
    printer["name"] = name;
    printer["isSystemDefault"] = isDefault;
    return printer;
  };
  // The cases show the default is matched by exact name ("a" does not mark "A"), unreadable names
  // (nullopt) are dropped from the answer, and a failed enumeration becomes an error prefixed with
  // "Could not list printers: ".
  const ListCase cases[] = {
      {"none", {}, "Receipt", json::array()},
      {"default marked",
       {.names = {"Zebra", "Receipt", "Office"}},
       "Receipt",
       {entry("Zebra", false), entry("Receipt", true), entry("Office", false)}},
      {"no default", {.names = {"A", "B"}}, std::nullopt, {entry("A", false), entry("B", false)}},
      {"default names no listed printer", {.names = {"A"}}, "a", {entry("A", false)}},
      {"unreadable names skipped",
       {.names = {std::nullopt, "\\\\server\\Front desk", std::nullopt}},
       "\\\\server\\Front desk",
       {entry("\\\\server\\Front desk", true)}},
      {"enumeration fails",
       {.ok = false, .error = "The RPC server is unavailable."},
       std::nullopt,
       "Could not list printers: The RPC server is unavailable."},
  };
  for (const auto& test : cases) {
    // Only enumeration and default name are scripted; the other script fields keep their success
    // defaults.
    ScriptedSpooler spooler({.enumeration = test.enumeration, .defaultName = test.defaultName});
    json answer;
    try {
      answer = listPrinters(spooler);
    } catch (const CommandError& e) {
      answer = e.what();
    }
    EXPECT_EQ(answer, test.expected) << test.label;
    // The dump checks pin the member order in the serialized text the page receives, beyond the
    // value comparison above.
    if (answer.is_array() && !answer.empty()) {
      // Members in the order id, name, isSystemDefault.
      EXPECT_EQ(answer[0].dump().substr(0, 6), "{\"id\":") << test.label;
      EXPECT_NE(answer[0].dump().find("\"name\":"), std::string::npos);
      EXPECT_LT(answer[0].dump().find("\"name\":"), answer[0].dump().find("\"isSystemDefault\""));
    }
  }
}

TEST(PrinterCommands, ArgumentsAreCheckedBeforeTheSpoolerIsTouched) {
  auto spooler = std::make_shared<ScriptedSpooler>(ScriptedSpooler::Script{});
  BridgeDispatcher dispatcher;
  registerPrinterCommands(dispatcher, spooler);
  // Missing bytes, missing printerId, a byte above 255, a negative byte, and a non-string
  // printerId: each must fail with a string message.
  const json refused[] = {
      {{"bytes", {1, 2}}},
      {{"printerId", "Bar"}},
      {{"printerId", "Bar"}, {"bytes", {1, 256}}},
      {{"printerId", "Bar"}, {"bytes", {-3}}},
      {{"printerId", 7}, {"bytes", {1}}},
  };
  for (const json& args : refused) {
    CallResult result;
    dispatcher.dispatch("print_escpos", args, [&](CallResult r) { result = r; });
    EXPECT_FALSE(result.ok) << args.dump();
    EXPECT_TRUE(result.value.is_string()) << args.dump();
  }
  // Checked once after all refusals: none of them reached the spooler.
  EXPECT_TRUE(spooler->calls.empty());

  // The valid call proves this dispatcher does reach the spooler, so the empty log above is not
  // merely from a dispatcher that never calls it.
  CallResult result;
  dispatcher.dispatch("print_escpos", {{"printerId", "Bar"}, {"bytes", {27, 64}}},
                      [&](CallResult r) { result = r; });
  EXPECT_TRUE(result.ok);
  // A successful print answers null, and the JSON numbers arrive at the spooler as the same byte
  // values.
  EXPECT_EQ(result.value, nullptr);
  EXPECT_EQ(spooler->written, (std::vector<std::uint8_t>{27, 64}));
}

}  // namespace
}  // namespace qm
