// A tabela dos 58 comandos da página e os corpos que moram no despachante. Cada subsistema liga
// aqui os seus comandos.
#include <algorithm>
#include <array>

#include "comum/estado_lido.hpp"
#include "comum/registro.hpp"
#include "lib/abas/abas.hpp"
#include "lib/aplicacao/argumentos.hpp"
#include "lib/aplicacao/atualizador.hpp"
#include "lib/aplicacao/comandos_agenda.hpp"
#include "lib/aplicacao/comandos_arquivo.hpp"
#include "lib/aplicacao/comandos_receptor.hpp"
#include "lib/aplicacao/comandos_abas.hpp"
#include "lib/aplicacao/comandos_contas.hpp"
#include "lib/aplicacao/comandos_conversas.hpp"
#include "lib/aplicacao/comandos_preferencias.hpp"
#include "lib/aplicacao/comandos_retomar.hpp"
#include "lib/aplicacao/comandos_vastel.hpp"
#include "lib/aplicacao/mesa.hpp"
#include "lib/aplicacao/despachante.hpp"
#include "lib/aplicacao/encerramento.hpp"

namespace uvo::aplicacao {

namespace {

using plataforma::Chamada;
using plataforma::Resposta;

// ---- Em linha ----

Resultado cmd_config(Aplicacao& app, const Chamada&) {
    // A página pede `config` logo depois de instalar os ouvintes: os avisos de arquivos de estado
    // dados antes dela (ou a uma página anterior) chegam de novo.
    if (app.emissor)
        for (const auto& a : avisos_de_estado()) (void)app.emissor->emitir(kEventoEstadoIlegivel, json_do_aviso(a));
    return Resposta::de_json(config_em_json(*app.config));
}

Resultado cmd_ligar_saida(Aplicacao& app, const Chamada& c) {
    Argumentos a(c);
    auto ref = a.texto("saida");
    if (!ref) return std::unexpected(ref.error());
    if (!app.canal_de_saida) return std::unexpected(a.invalido("saida", "não há canais de saída nesta casca"));
    auto canal = app.canal_de_saida(*ref);
    if (!canal) return std::unexpected(a.invalido("saida", canal.error()));
    if (!app.saida->ligar(std::move(*canal))) return nulo();
    // Já havia página: as abas eram dela e acabam junto.
    abas::encerrar_abas_da_pagina_anterior(*app.abas);
    return nulo();
}

Resultado cmd_chamar_atencao(Aplicacao& app, const Chamada&) {
    // Pedir atenção que falha não é erro para a página.
    if (app.casca) (void)app.casca->chamar_atencao();
    return nulo();
}

// ---- Síncronos ----

Resultado cmd_salvar_imagem(Aplicacao&, const Chamada& c) {
    auto r = abas::salvar_imagem(!c.tem_bytes(), c.bytes(), c.cabecalho("tipo"));
    if (!r) return std::unexpected(r.error());
    return valor(Json(*r));
}

// ---- Tarefas ----

Resultado cmd_registrar(Aplicacao&, const Chamada& c) {
    Argumentos a(c);
    auto linha = a.texto("linha");
    if (!linha) return std::unexpected(linha.error());
    if (auto r = registrar_antes_do_fim(*linha); !r) return std::unexpected(r.error());
    return nulo();
}

constexpr Tipo L = Tipo::em_linha;
constexpr Tipo S = Tipo::sincrono;
constexpr Tipo T = Tipo::tarefa;
constexpr Tipo P = Tipo::piscina;
constexpr Tipo O = Tipo::em_ordem;

constexpr std::array<Comando, 58> tabela_crua{{
    // tarefa
    {"abrir", T, cmd_abrir},
    {"escrever", T, cmd_escrever},
    {"redimensionar", T, cmd_redimensionar},
    {"processado", T, cmd_processado},
    {"fechar", T, cmd_fechar},
    {"registrar", T, cmd_registrar},
    {"atualizacao_procurar", T, cmd_atualizacao_procurar},
    {"atualizacao_instalar", T, cmd_atualizacao_instalar},
    // piscina
    {"catalogo", P, cmd_catalogo},
    {"artefato", P, cmd_artefato},
    {"conta_sair", P, cmd_conta_sair},
    {"titulo_da_conversa", P, cmd_titulo_da_conversa, "null"},
    {"fila_da_conversa", P, cmd_fila_da_conversa, "[]"},
    {"artefatos_da_conversa", P, cmd_artefatos_da_conversa, "[]"},
    {"arquivos_da_conversa", P, cmd_arquivos_da_conversa, "[]"},
    {"artefatos_do_vastel", P, cmd_artefatos_do_vastel},
    {"achar_arquivo", P, cmd_achar_arquivo, "[]"},
    {"bytes_do_arquivo", P, cmd_bytes_do_arquivo},
    {"ver_arquivo", P, cmd_ver_arquivo},
    {"vastel_entrar", P, cmd_vastel_entrar},
    {"vastel_sair", P, cmd_vastel_sair},
    {"uso_contas", P, cmd_uso_contas, "[]"},
    {"cache_da_sessao", P, cmd_cache_da_sessao, "null"},
    {"historico", P, cmd_historico, "{\"conversas\":[],\"foraDoLimite\":0}"},
    {"ler_conversa", P, cmd_ler_conversa},
    {"conector_vastel_ligar", P, cmd_conector_vastel_ligar},
    {"conector_vastel_desligar", P, cmd_conector_vastel_desligar},
    {"conectores_terceiros", P, cmd_conectores_terceiros},
    {"preferencias", P, cmd_preferencias},
    {"guardar_preferencias", P, cmd_guardar_preferencias},
    // piscina também: leem os arquivos de estado da pessoa, nunca na thread da janela
    {"contas_detalhe", P, cmd_contas_detalhe},
    {"sessoes_para_retomar", P, cmd_sessoes_para_retomar},
    {"conectores", P, cmd_conectores},
    {"acesso_de_fora", P, cmd_acesso_de_fora},
    {"acesso_de_fora_apagar", P, cmd_acesso_de_fora_apagar},
    {"vastel_estado", P, cmd_vastel_estado},
    {"confiar_na_pasta", P, cmd_confiar_na_pasta},
    {"confianca_da_pasta", P, cmd_confianca_da_pasta},
    {"acesso_de_fora_gravar", P, cmd_acesso_de_fora_gravar},
    {"rotinas_guardadas", P, cmd_rotinas_guardadas},
    // piscina também: falam com o D-Bus, que a thread da janela nunca espera
    {"mostrar_na_pasta", P, cmd_mostrar_na_pasta},
    // em ordem: fala com o D-Bus, e o último pedido da página é o que fica valendo
    {"manter_acordado", O, cmd_manter_acordado},
    // a lista muda a cada troca de sessão (a marca da mostrada): a gravação, com o fsync, sai da
    // linha da janela; uma depois da outra, a última pedida é a que fica no disco
    {"guardar_sessoes", O, cmd_guardar_sessoes},
    // síncronos
    {"perfis_de_terminal", S, cmd_perfis_de_terminal},
    {"guardar_rotinas", S, cmd_guardar_rotinas},
    {"rotina_montar", S, cmd_rotina_montar},
    {"rotina_seguinte", S, cmd_rotina_seguinte},
    {"responder_agenda", S, cmd_responder_agenda},
    {"remover_conta", S, cmd_remover_conta},
    {"salvar_imagem", S, cmd_salvar_imagem},
    {"abrir_no_navegador", S, cmd_abrir_no_navegador},
    {"copiar_conversa", S, cmd_copiar_conversa},
    // em linha
    {"config", L, cmd_config},
    {"decidir", L, cmd_decidir},
    {"ligar_saida", L, cmd_ligar_saida},
    {"chamar_atencao", L, cmd_chamar_atencao},
    {"adicionar_conta", L, cmd_adicionar_conta},
    {"arquivos_copiados", L, cmd_arquivos_copiados},
}};

constexpr bool antes(const Comando& a, const Comando& b) {
    if (a.nome.size() != b.nome.size()) return a.nome.size() < b.nome.size();
    return a.nome < b.nome;
}

constexpr std::array<Comando, 58> ordenar(std::array<Comando, 58> t) {
    std::sort(t.begin(), t.end(), antes);
    return t;
}

// Em ordem de tamanho do nome: a busca olha só os nomes do mesmo tamanho.
constexpr std::array<Comando, 58> tabela = ordenar(tabela_crua);

constexpr std::size_t maior_nome = [] {
    std::size_t m = 0;
    for (const auto& c : tabela) m = std::max(m, c.nome.size());
    return m;
}();

struct Faixa {
    std::uint8_t inicio = 0;
    std::uint8_t fim = 0;
};

// Para cada tamanho de nome, a faixa da tabela com os nomes desse tamanho.
constexpr std::array<Faixa, maior_nome + 1> faixas = [] {
    std::array<Faixa, maior_nome + 1> f{};
    for (std::size_t i = 0; i < tabela.size(); ++i) {
        auto n = tabela[i].nome.size();
        if (f[n].fim == f[n].inicio) f[n].inicio = static_cast<std::uint8_t>(i);
        f[n].fim = static_cast<std::uint8_t>(i + 1);
    }
    return f;
}();

}  // namespace

std::span<const Comando> tabela_de_comandos() { return tabela; }

const Comando* achar_comando(std::string_view nome) {
    if (nome.size() > maior_nome) return nullptr;
    const Faixa f = faixas[nome.size()];
    for (std::size_t i = f.inicio; i < f.fim; ++i)
        if (std::char_traits<char>::compare(tabela[i].nome.data(), nome.data(), nome.size()) == 0) return &tabela[i];
    return nullptr;
}

}  // namespace uvo::aplicacao
