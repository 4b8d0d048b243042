#pragma once
// The exception of the configuration layer: loads, rewrites and the registry reader.
#include <exception>
#include <string>
#include <utility>

namespace configuration {

class cfgmanexception : public std::exception {
 public:
  explicit cfgmanexception(std::string message) : m_Message(std::move(message)) {}
  const char* what() const noexcept override { return m_Message.c_str(); }

 private:
  std::string m_Message;
};

}  // namespace configuration
