#pragma once
// Redação de segredos: decide o que parece token, senha ou chave e troca por "…" (U+2026)
// antes de o texto sair do lado nativo. Funções puras: não guardam estado nem falham.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace uvo::segredo {

// A máscara: um caractere só, U+2026 (três bytes em UTF-8).
inline constexpr std::string_view mascara = "\xE2\x80\xA6";

// Sim quando a palavra parece um token (prefixo conhecido, ou aparência aleatória).
bool parece_token(std::string_view palavra);

// Sim quando o nome (chave, opção, cabeçalho, variável) indica um segredo.
bool nome_de_segredo(std::string_view nome);

// O texto com os segredos mascarados (chave=valor, Nome: valor, URL, Bearer/Basic, token solto).
std::string redigir_valor(std::string_view texto);

// URL sem informação de usuário, com pedaços do caminho que parecem token, valores da consulta
// e do fragmento mascarados. Texto sem "://" volta igual.
std::string redigir_url(std::string_view texto);

// Consulta ou fragmento (sem o '?' ou '#'): todo valor vira "…", e pedaços sem '=' que parecem token também.
std::string redigir_consulta(std::string_view texto);

// "Nome: …", ou "…" sozinho quando o texto não tem a forma nome e valor.
std::string mascarar_cabecalho(std::string_view texto);

// Nome e valor de "Nome: valor" (vistas do texto de entrada), ou nada.
std::optional<std::pair<std::string_view, std::string_view>> separar_nome_e_valor(std::string_view texto);

// Cursor sobre os pedaços de um texto cortado em cada '&' (vazios incluídos), cada um pela regra do par.
class CursorDePares {
public:
    explicit CursorDePares(std::string_view texto) : resto_(texto) {}
    std::optional<std::string> proximo();

private:
    std::string_view resto_;
    bool fim_ = false;
};

// Cursor sobre os pedaços de um caminho cortado em cada '/' (vazios incluídos), cada um pela regra do segmento.
class CursorDeSegmentos {
public:
    explicit CursorDeSegmentos(std::string_view texto) : resto_(texto) {}
    std::optional<std::string> proximo();

private:
    std::string_view resto_;
    bool fim_ = false;
};

// Próximo item de cada cursor (os nomes usados pelo resto do sistema).
inline std::optional<std::string> proximo_par_redigido(CursorDePares& c) { return c.proximo(); }
inline std::optional<std::string> proximo_segmento_redigido(CursorDeSegmentos& c) { return c.proximo(); }

}  // namespace uvo::segredo
