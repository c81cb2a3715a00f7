#include "comum/erro.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace uvo {

std::string texto_do_erro(int numero) {
    char buf[256];
    // strerror_r do GNU devolve o texto (às vezes estático, às vezes em buf).
    const char* s = strerror_r(numero, buf, sizeof buf);
    return fmt::format("{} (os error {})", s, numero);
}

std::string ultimo_erro() { return texto_do_erro(errno); }

}  // namespace uvo
