#pragma once
// Leitura dos argumentos de um comando, por chave, do objeto JSON da chamada. Os erros nomeiam o
// comando e a chave:
//   "comando {nome}: falta o argumento `{chave}`"
//   "comando {nome}: argumento `{chave}` inválido: {motivo}"
//   "comando {nome}: esperava um valor para `{chave}`, mas a chamada trouxe bytes"
// Opcional: chave ausente ou null = não dado. Obrigatório com null: tipo errado.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comum/json.hpp"
#include "plataforma/casca.hpp"

namespace uvo::aplicacao {

class Argumentos {
public:
    explicit Argumentos(const plataforma::Chamada& chamada) : chamada_(chamada) {}

    template <class T>
    using R = std::expected<T, std::string>;

    R<std::string> texto(std::string_view chave) const;
    R<std::optional<std::string>> texto_opcional(std::string_view chave) const;
    R<bool> booleano(std::string_view chave) const;
    R<std::optional<bool>> booleano_opcional(std::string_view chave) const;
    R<std::uint16_t> u16(std::string_view chave) const;
    R<std::uint32_t> u32(std::string_view chave) const;
    R<std::uint64_t> u64(std::string_view chave) const;
    R<std::optional<std::uint64_t>> u64_opcional(std::string_view chave) const;
    R<std::int32_t> i32(std::string_view chave) const;
    // Qualquer valor JSON, inteiro como veio.
    R<Json> json(std::string_view chave) const;
    R<std::optional<Json>> json_opcional(std::string_view chave) const;
    R<std::vector<std::string>> textos(std::string_view chave) const;
    R<std::optional<std::vector<std::string>>> textos_opcional(std::string_view chave) const;

    // Registro lido pelo leitor do dono (objeto ou arranjo posicional); o erro do leitor vira o motivo.
    template <class T>
    R<T> registro(std::string_view chave, const std::function<R<T>(const Json&)>& leitor) const {
        auto v = obrigatorio(chave);
        if (!v) return std::unexpected(v.error());
        auto r = leitor(**v);
        if (!r) return std::unexpected(invalido(chave, r.error()));
        return std::move(*r);
    }
    template <class T>
    R<std::optional<T>> registro_opcional(std::string_view chave, const std::function<R<T>(const Json&)>& leitor) const {
        auto v = opcional(chave);
        if (!v) return std::unexpected(v.error());
        if (!*v) return std::optional<T>();
        auto r = leitor(**v);
        if (!r) return std::unexpected(invalido(chave, r.error()));
        return std::optional<T>(std::move(*r));
    }
    // Arranjo de registros: um item ruim faz a lista inteira ruim.
    template <class T>
    R<std::vector<T>> lista(std::string_view chave, const std::function<R<T>(const Json&)>& leitor) const {
        auto v = obrigatorio(chave);
        if (!v) return std::unexpected(v.error());
        if (!(*v)->is_array()) return std::unexpected(invalido(chave, erro_tipo(**v, "a sequence")));
        std::vector<T> itens;
        itens.reserve((*v)->size());
        for (const auto& item : **v) {
            auto r = leitor(item);
            if (!r) return std::unexpected(invalido(chave, r.error()));
            itens.push_back(std::move(*r));
        }
        return itens;
    }

    // O valor da chave obrigatória (pode ser null: o conversor recusa); erros já com o texto final.
    R<const Json*> obrigatorio(std::string_view chave) const;
    // O valor da chave opcional: nullptr quando ausente ou null.
    R<const Json*> opcional(std::string_view chave) const;

    std::string falta(std::string_view chave) const;
    std::string invalido(std::string_view chave, std::string_view motivo) const;
    std::string bytes_no_lugar(std::string_view chave) const;

    const plataforma::Chamada& chamada() const { return chamada_; }

private:
    const plataforma::Chamada& chamada_;
};

}  // namespace uvo::aplicacao
