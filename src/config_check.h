// The library's configuration check. The library reads its configuration
// file while it comes up and trusts every byte of it: a character that it
// decodes to a value of 2^30 or more sends its width count into an endless
// loop, and a very large file takes many seconds. The file that the library
// will read is found as the library finds it and checked first.
#pragma once

#include <string>

// Empty when the configuration file that the library will read is safe to
// read, or there is none; otherwise one line naming the file and what is
// wrong with it.
std::string library_configuration_fault();
