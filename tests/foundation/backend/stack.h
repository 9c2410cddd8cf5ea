#pragma once

// The running stand-in backend of a test run (backend/scripts/test-stack writes stack.env and
// the ctest fixture backend_stack names it in QM_TEST_STACK), and what the client tests need
// from it: its build settings, the demo accounts, tokens signed with its secret.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/build_settings.h"

namespace qm::testing {

inline constexpr const char* kDemoStoreId = "5d000000-0000-4000-8000-000000000001";

struct TestStack {
  std::map<std::string, std::string> values;  // the KEY=value lines of stack.env

  // Reads the stack named by QM_TEST_STACK; throws std::runtime_error when there is none.
  static TestStack fromEnvironment();

  const std::string& url() const { return values.at("QM_TEST_URL"); }
  const std::string& anonKey() const { return values.at("QM_TEST_ANON_KEY"); }
  const std::string& ownerEmail() const { return values.at("QM_DEMO_OWNER_EMAIL"); }
  const std::string& ownerPassword() const { return values.at("QM_DEMO_OWNER_PASSWORD"); }

  // Build settings for a client of this stack.
  BuildSettings settings() const;

  // `claims` as an HS256 token signed with the stack's secret.
  std::string signToken(const nlohmann::json& claims) const;

  // Runs `sql` as the cluster's superuser (set-up only) and answers its output.
  std::string superuserSql(const std::string& sql) const;
};

// Makes a person a platform administrator for as long as it lives.
class PlatformAdmin {
 public:
  PlatformAdmin(const TestStack& stack, std::string userId);
  PlatformAdmin(const PlatformAdmin&) = delete;
  PlatformAdmin& operator=(const PlatformAdmin&) = delete;
  ~PlatformAdmin();

 private:
  const TestStack& stack_;
  std::string userId_;
};

}  // namespace qm::testing
