#pragma once
// The exception of the network-address probe.
#include <exception>
#include <string>
#include <utility>

namespace netprobe {

class netprobexception : public std::exception {
 public:
  explicit netprobexception(std::string message) : m_Message(std::move(message)) {}
  const char* what() const noexcept override { return m_Message.c_str(); }

 private:
  std::string m_Message;
};

}  // namespace netprobe
