// Minúsculas pelo ICU, num arquivo só delas: quem usa só as outras funções de texto (a ferramenta
// de console) não carrega o ICU ao começar.
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <vector>

#include "comum/texto.hpp"

namespace uvo {

std::string minusculas(std::string_view texto) {
    // Texto inválido vira U+FFFD antes, para o ICU receber só UTF-8 bem formado.
    std::string limpo = utf8_valido(texto) ? std::string(texto) : utf8_com_perdas(texto);
    if (limpo.empty()) return limpo;
    UErrorCode err = U_ZERO_ERROR;
    int32_t n16 = 0;
    u_strFromUTF8(nullptr, 0, &n16, limpo.data(), static_cast<int32_t>(limpo.size()), &err);
    err = U_ZERO_ERROR;
    std::vector<UChar> u16(static_cast<std::size_t>(n16) + 1);
    u_strFromUTF8(u16.data(), n16 + 1, &n16, limpo.data(), static_cast<int32_t>(limpo.size()), &err);
    if (U_FAILURE(err)) return limpo;
    // Locale raiz (""): minúsculas completas independentes de idioma, com o sigma final.
    err = U_ZERO_ERROR;
    int32_t nmin = u_strToLower(nullptr, 0, u16.data(), n16, "", &err);
    std::vector<UChar> min(static_cast<std::size_t>(nmin) + 1);
    err = U_ZERO_ERROR;
    nmin = u_strToLower(min.data(), nmin + 1, u16.data(), n16, "", &err);
    if (U_FAILURE(err)) return limpo;
    int32_t n8 = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &n8, min.data(), nmin, &err);
    std::string r(static_cast<std::size_t>(n8), '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8(r.data(), n8, &n8, min.data(), nmin, &err);
    if (U_FAILURE(err)) return limpo;
    return r;
}

}  // namespace uvo
