#pragma once
// Um barramento D-Bus só do teste (dbus-daemon numa pasta temporária), para os falsos da mesa (o
// logind, o gerenciador de arquivos) e para o programa, que o recebe no lugar do barramento do
// sistema ou da sessão (só cabeçalho).
#include <optional>
#include <string>
#include <vector>

#include "ajudante.hpp"
#include "lib/localizador/localizador.hpp"
#include "pasta_temporaria.hpp"

namespace uvo::teste {

class Barramento {
public:
    Barramento() {
        auto daemon = localizador::achar_no_path("dbus-daemon");
        if (!daemon) return;
        daemon_.emplace(*daemon, std::vector<std::string>{"--session", "--nofork", "--print-address=1",
                                                          "--address=unix:path=" + (pasta_ / "bus").string()});
        if (auto l = daemon_->linha()) endereco_ = *l;
    }
    // Vazio quando o dbus-daemon não subiu.
    const std::string& endereco() const { return endereco_; }

private:
    PastaTemporaria pasta_;
    std::optional<Ajudante> daemon_;
    std::string endereco_;
};

}  // namespace uvo::teste
