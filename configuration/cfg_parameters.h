#pragma once
// What the settings commands hand to the configuration rewrites. The rewrites
// read User and Value; Extra travels along unread.
#include <string>
#include <utility>

struct CCfgParameters {
  CCfgParameters(std::string user, std::string extra, std::string value)
      : User(std::move(user)), Extra(std::move(extra)), Value(std::move(value)) {}

  std::string User;
  std::string Extra;
  std::string Value;
};
