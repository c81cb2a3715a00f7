#pragma once
// Sessões a reabrir: o arquivo retomar.json (quem pode ler, onde fica, como se lê e se grava) e a
// lista `ultimas_sessoes` que a janela principal entregou por último. Quem decide se grava
// (janela principal, `encerrando`) é o subsistema 1; aqui só o formato, o caminho e o disco.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comum/json.hpp"

namespace uvo::abas {

// Uma sessão a reabrir, campos na ordem do arquivo.
struct SessaoRetomar {
    std::string conta;
    std::string pasta;
    std::string sessao;
    std::optional<std::string> effort;
    std::optional<std::string> modo;
    bool remoto = false;
    std::optional<std::string> modelo;

    bool operator==(const SessaoRetomar&) const = default;
};

// O conteúdo de retomar.json.
struct Retomada {
    std::uint64_t gravadaEmMs = 0;
    std::vector<SessaoRetomar> sessoes;
};

// Uma sessão de um valor JSON: objeto (membros pelo nome exato, repetido é erro) ou arranjo
// [conta, pasta, sessao, effort, modo, remoto?, modelo?] de 5 a 7 valores. Erro: o texto do leitor.
std::expected<SessaoRetomar, std::string> ler_sessao_retomar(const Json& v);
// O arquivo inteiro: {gravadaEmMs, sessoes} ou [gravadaEmMs, sessoes]; só espaço depois do valor.
std::expected<Retomada, std::string> ler_retomada(std::string_view texto);

// Os sete membros, na ordem, textos ausentes como null.
JsonOrdenado para_json(const SessaoRetomar& s);
JsonOrdenado para_json(const std::vector<SessaoRetomar>& sessoes);
// O texto exato do arquivo: recuo de dois espaços, sem quebra de linha no fim.
std::string texto_da_retomada(const Retomada& r);

// UVO_P3_RETOMAR quando definida e não vazia; senão retomar.json na pasta de dados do programa.
// Erro quando a pasta de dados não se acha.
std::expected<std::filesystem::path, std::string> caminho_do_retomar();
// O arquivo temporário ao lado: a extensão trocada por "json.tmp" (retomar.json → retomar.json.tmp).
std::filesystem::path temporario_do_retomar(const std::filesystem::path& caminho);

// Grava a lista no caminho de `caminho_do_retomar` (pasta criada quando falta; temporário ao
// lado, fsync, rename). Não trava nada: quem chama segura a trava de `encerrando`.
std::expected<void, std::string> gravar_retomar(const std::vector<SessaoRetomar>& sessoes);

// A lista que foi entregue por último (por `guardar_sessoes` ou pela atualização), atrás da sua
// própria trava; só em memória. Quem segura também a trava de `encerrando` a pega antes.
class UltimasSessoes {
public:
    void substituir(std::vector<SessaoRetomar> sessoes);
    std::vector<SessaoRetomar> copiar() const;

private:
    mutable std::mutex trava_;
    std::vector<SessaoRetomar> lista_;
};
UltimasSessoes& ultimas_sessoes();

// true quando alguma subpasta de `projects` tem o arquivo "{id}.jsonl" (links seguidos).
bool achar_transcript_da_sessao(std::string_view id, const std::filesystem::path& projects);

// Comando `sessoes_para_retomar`: nunca falha. Fora da janela principal, lista vazia e a linha
// de registro; arquivo ausente ou ilegível, lista vazia. Uma sessão cuja conversa sumiu do disco
// volta com `sessao` vazio (e uma linha no registro).
std::vector<SessaoRetomar> sessoes_para_retomar(bool principal);

}  // namespace uvo::abas
