// The public API behind its real middleware, served over HTTPS on loopback with a logged-in
// session, on a temporary store: the base of the workflow handler tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "support/api_harness.hpp"
#include "support/database_fixture.hpp"

namespace fm::testing {

class APITest : public DatabaseTest, protected ApiHarness {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    wireServices(*db_);
  }

  void startServer(const std::vector<api::RouteGroup>& groups) {
    serve(dir_.path(),
          [&](common::http::Router& router) { api::RegisterRoutes(router, services_, groups); });
  }

  void TearDown() override { server_.reset(); }
};

}  // namespace fm::testing
