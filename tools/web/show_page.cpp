// The show as one self-contained web page. (Not built yet.)
#include "show_page.h"

#include <cstdio>

bool write_show_page(const std::string &output, const std::string &, const std::string *,
                     const std::string &)
{
    std::fprintf(stderr, "kestrum-pack: cannot write %s: web pages are not built yet\n",
                 output.c_str());
    return false;
}
