// Reads hosts separated by NUL bytes on standard input and prints each
// canonicalised as the doctor canonicalises a URL pattern's host, or
// "refused", one a line, for the comparison with ICU in idna_differential.py.
#include <iostream>
#include <iterator>
#include <string>

#include "register/readers/url_pattern.h"

int main() {
  const std::string input{std::istreambuf_iterator<char>(std::cin), {}};
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    const auto host =
        tarnwick::registration::canonicalHost(std::string_view(input).substr(start, end - start));
    std::cout << (host.ok() ? *host : "refused") << "\n";
    start = end + 1;
  }
}
