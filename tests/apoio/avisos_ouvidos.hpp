// Os avisos de arquivo de estado que a janela receberia, guardados para o teste conferir.
#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

#include "comum/estado_lido.hpp"

namespace uvo::teste {

struct Ouvidos {
    std::mutex m;
    std::vector<AvisoDeEstado> lista;
    Ouvidos() {
        esquecer_avisos_de_estado();
        definir_ouvinte_de_avisos([this](const AvisoDeEstado& a) {
            std::lock_guard g(m);
            lista.push_back(a);
        });
    }
    ~Ouvidos() {
        definir_ouvinte_de_avisos(nullptr);
        esquecer_avisos_de_estado();
    }
    Ouvidos(const Ouvidos&) = delete;
    Ouvidos& operator=(const Ouvidos&) = delete;
    std::vector<AvisoDeEstado> copia() {
        std::lock_guard g(m);
        return lista;
    }
    // Os avisos de um arquivo.
    std::vector<AvisoDeEstado> de(const std::filesystem::path& p) {
        std::lock_guard g(m);
        std::vector<AvisoDeEstado> r;
        for (const auto& a : lista)
            if (a.arquivo == p.string()) r.push_back(a);
        return r;
    }
};

}  // namespace uvo::teste
