// O cabeçalho que a página põe antes do pedido de uma rotina: "[Rotina agendada no UVO · …]" numa
// linha só. As conversas tiram ele para mostrar o que a rotina pede.
#include "agenda/agenda.hpp"
#include "agenda/espacos.hpp"

namespace uvo::agenda {

std::string_view tirar_cabecalho_da_rotina(std::string_view texto) {
    const std::string_view t = sem_espacos_no_inicio(texto);
    if (!t.starts_with(kPrefixoDaRotina)) return texto;
    const std::string_view notas = t.substr(kPrefixoDaRotina.size());
    const auto fecha = notas.find(']');
    if (fecha == std::string_view::npos) return texto;
    // O cabeçalho é uma linha: uma quebra antes do "]" quer dizer que não era cabeçalho.
    if (notas.substr(0, fecha).find('\n') != std::string_view::npos) return texto;
    return sem_espacos_no_inicio(notas.substr(fecha + 1));
}

}  // namespace uvo::agenda
