#include "ids.h"

#include <sodium.h>

namespace haulvane::server {

std::string newRecordId() {
  static constexpr char kSymbols[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id(20, ' ');
  // randombytes_uniform draws without modulo bias from the system's strong random source.
  for (char& symbol : id) symbol = kSymbols[randombytes_uniform(sizeof kSymbols - 1)];
  return id;
}

}  // namespace haulvane::server
