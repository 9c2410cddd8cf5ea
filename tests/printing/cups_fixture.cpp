// A private print server with one raw receipt queue whose device is a byte sink, for tests
// written in JavaScript. Prints one line of JSON when ready:
//   {"server": "<CUPS_SERVER value>", "printer": "Receipt"}
// then answers each line "jobs N" on standard input with one line of JSON: the jobs received so
// far (each an array of bytes) once N have arrived, or after 60 seconds. Standard input closing
// stops the server and removes its folder.

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "private_cups.h"

int main() {
  try {
    qm::testing::PrivateCups cups;
    qm::testing::ByteSink sink;
    cups.addRawPrinter("Receipt", sink.uri());
    cups.setDefault("Receipt");
    std::cout << nlohmann::json{{"server", cups.socketPath()}, {"printer", "Receipt"}}.dump()
              << std::endl;
    std::string command;
    while (std::cin >> command) {
      std::size_t count = 0;
      if (command != "jobs" || !(std::cin >> count)) {
        std::cerr << "cups_fixture: expected \"jobs N\"\n";
        return 2;
      }
      std::cout << nlohmann::json(sink.waitForJobs(count, 60)).dump() << std::endl;
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "cups_fixture: " << error.what() << "\n";
    return 1;
  }
}
