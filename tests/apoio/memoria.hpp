// A memória de um processo lida do /proc, para os testes que medem quanto uma entrada grande custa.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace uvo::teste {

// Um campo "Vm…" (VmRSS, VmHWM) de /proc/<pid>/status, em bytes; 0 sem o processo ou o campo.
inline std::uint64_t memoria_de(const std::string& pid, const std::string& campo) {
    std::ifstream f("/proc/" + pid + "/status");
    std::string linha;
    while (std::getline(f, linha))
        if (linha.starts_with(campo + ":")) return std::stoull(linha.substr(campo.size() + 1)) * 1024;
    return 0;
}

inline std::uint64_t memoria_de(int pid, const std::string& campo) { return memoria_de(std::to_string(pid), campo); }

// O mesmo campo do próprio processo do teste.
inline std::uint64_t memoria_do_processo(const std::string& campo) { return memoria_de(std::string("self"), campo); }

}  // namespace uvo::teste
