#pragma once
// As permissões dos arquivos valendo também para root, como valem para uma pessoa comum. Os testes
// rodam como root, que entra numa pasta 000 porque tem CAP_DAC_OVERRIDE e CAP_DAC_READ_SEARCH; sem
// as duas, o sistema julga pelos bits da pasta e nega a entrada (EACCES) de verdade.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "apoio/rodar_programa.hpp"
#include "apoio/casa_temporaria.hpp"

namespace uvo::teste {

// Nesta thread, enquanto o objeto vive: sem as duas capacidades efetivas (continuam permitidas e
// voltam no fim). Quem não é root não as tem, e nada muda.
class SemPassarPorCima {
public:
    SemPassarPorCima() {
        if (::syscall(SYS_capget, &cabecalho_, antes_) != 0) return;
        __user_cap_data_struct sem[2] = {antes_[0], antes_[1]};
        sem[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ok_ = ::syscall(SYS_capset, &cabecalho_, sem) == 0;
    }
    ~SemPassarPorCima() {
        if (ok_) ::syscall(SYS_capset, &cabecalho_, antes_);
    }
    SemPassarPorCima(const SemPassarPorCima&) = delete;
    SemPassarPorCima& operator=(const SemPassarPorCima&) = delete;
    bool ok() const { return ok_ || ::geteuid() != 0; }

private:
    __user_cap_header_struct cabecalho_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct antes_[2]{};
    bool ok_ = false;
};

// O programa que a janela abre sem as duas capacidades: um script em `pasta` que o executa por
// `setpriv` com elas fora do conjunto limite (valem para ele e para os filhos). Quem não é root usa
// o próprio programa. Vazio, com o motivo em `motivo`, quando não dá.
inline std::filesystem::path programa_sem_passar_por_cima(const std::filesystem::path& pasta,
                                                          const std::filesystem::path& programa, std::string& motivo) {
    if (::geteuid() != 0) return programa;
    const std::filesystem::path setpriv = "/usr/bin/setpriv";
    const std::vector<std::string> limite = {"--bounding-set", "-dac_override,-dac_read_search", "--"};
    std::vector<std::string> prova = limite;
    prova.push_back("/bin/true");
    const auto r = rodar(setpriv, prova);
    if (!r.codigo || *r.codigo != 0) {
        motivo = "o setpriv não tira as capacidades de root aqui: " + r.erro;
        return {};
    }
    const auto script = pasta / "uvo-p3-sem-passar-por-cima";
    std::string texto = "#!/bin/sh\nexec " + setpriv.string();
    for (const auto& a : limite) texto += " " + a;
    texto += " '" + programa.string() + "' \"$@\"\n";
    gravar(script, texto);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

}  // namespace uvo::teste
