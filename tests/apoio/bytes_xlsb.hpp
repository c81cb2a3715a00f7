#pragma once
// Bytes de um xlsb montado à mão: inteiros e double little-endian, textos UTF-16 LE com o tamanho
// na frente, e registros com tipo e tamanho em 7 bits por byte.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace uvo::teste::xlsb {

inline std::string u32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}
inline std::string u16(std::uint16_t v) { return u32(v).substr(0, 2); }
inline std::string f64(double d) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &d, 8);
    return s;
}
inline std::string varint(std::uint32_t v) {
    std::string s;
    do {
        auto b = static_cast<unsigned char>(v & 0x7F);
        v >>= 7;
        if (v) b |= 0x80;
        s.push_back(static_cast<char>(b));
    } while (v);
    return s;
}
inline std::string reg(std::uint32_t tipo, const std::string& dados) {
    return varint(tipo) + varint(static_cast<std::uint32_t>(dados.size())) + dados;
}
inline std::string largo(std::u16string_view t) {
    std::string s = u32(static_cast<std::uint32_t>(t.size()));
    for (char16_t c : t) s += u16(static_cast<std::uint16_t>(c));
    return s;
}

}  // namespace uvo::teste::xlsb
