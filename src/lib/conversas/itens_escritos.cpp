// Os itens de exibição escritos direto como texto JSON: a primeira leitura de uma conversa monta
// milhares deles, e uma árvore por item (um nó alocado por chave e por texto) custava mais que
// ler e analisar o transcript.
#include <algorithm>
#include <charconv>

#include "lib/conversas/interno.hpp"
#include "plataforma/memoria.hpp"

namespace uvo::conversas {

namespace {

template <class N>
void escrever_inteiro(N n, std::string& saida) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    saida.append(buf, r.ptr);
}

struct Membro {
    std::string_view chave;
    Elemento valor;
};

void escrever_objeto(simdjson::dom::object o, std::string& saida, bool cortar) {
    // Poucas chaves por objeto: na pilha; mais que isso, num vetor.
    constexpr std::size_t kNaPilha = 16;
    std::array<Membro, kNaPilha> pilha;
    std::vector<Membro> muitos;
    std::size_t n = 0;
    bool ordenado = true;
    for (auto campo : o) {
        const Membro m{campo.key, campo.value};
        if (n > 0) {
            const std::string_view anterior = n <= kNaPilha ? pilha[n - 1].chave : muitos.back().chave;
            if (!(anterior < m.chave)) ordenado = false;
        }
        if (n < kNaPilha) {
            pilha[n] = m;
        } else {
            if (n == kNaPilha) muitos.assign(pilha.begin(), pilha.end());
            muitos.push_back(m);
        }
        ++n;
    }
    Membro* ini = n <= kNaPilha ? pilha.data() : muitos.data();
    Membro* fim = ini + n;
    // Como num mapa: ordem de bytes das chaves, e numa chave repetida vale a última.
    if (!ordenado) std::stable_sort(ini, fim, [](const Membro& a, const Membro& b) { return a.chave < b.chave; });
    saida += '{';
    bool primeiro = true;
    for (Membro* m = ini; m != fim; ++m) {
        if (m + 1 != fim && (m + 1)->chave == m->chave) continue;
        if (!primeiro) saida += ',';
        primeiro = false;
        escrever_texto_json(m->chave, saida);
        saida += ':';
        escrever_elemento(m->valor, saida, cortar);
    }
    saida += '}';
}

}  // namespace

void escrever_elemento(Elemento e, std::string& saida, bool cortar) {
    using T = simdjson::dom::element_type;
    switch (e.type()) {
        case T::OBJECT:
            escrever_objeto(simdjson::dom::object(e), saida, cortar);
            return;
        case T::ARRAY: {
            saida += '[';
            bool primeiro = true;
            for (Elemento x : simdjson::dom::array(e)) {
                if (!primeiro) saida += ',';
                primeiro = false;
                escrever_elemento(x, saida, cortar);
            }
            saida += ']';
            return;
        }
        case T::STRING: {
            const std::string_view s(e);
            if (cortar && s.size() > kTextoLongo)
                escrever_texto_json(cortar_texto_longo(std::string(s)), saida);
            else
                escrever_texto_json(s, saida);
            return;
        }
        case T::INT64:
            escrever_inteiro(std::int64_t(e), saida);
            return;
        case T::UINT64:
            escrever_inteiro(std::uint64_t(e), saida);
            return;
        case T::DOUBLE:
            // O mesmo texto do escritor do programa (raro nos transcripts).
            saida += escrever_compacto(Json(double(e)));
            return;
        case T::BOOL:
            saida += bool(e) ? "true" : "false";
            return;
        case T::NULL_VALUE:
            saida += "null";
            return;
    }
    saida += "null";
}

Item::Campo& Item::novo(std::string_view chave, Tipo tipo) {
    // Uma chave que já entrou é trocada, como num mapa.
    for (std::size_t i = 0; i < n_; ++i) {
        if (campos_[i].chave != chave) continue;
        campos_[i] = Campo{};
        campos_[i].chave = chave;
        campos_[i].tipo = tipo;
        return campos_[i];
    }
    // Os itens têm no máximo oito campos; passar do teto é defeito de quem monta.
    if (n_ == kMaximo) std::abort();
    Campo& c = campos_[n_++];
    c.chave = chave;
    c.tipo = tipo;
    return c;
}

Item& Item::texto(std::string_view chave, std::string_view v) {
    novo(chave, Tipo::emprestado).emprestado = v;
    return *this;
}

Item& Item::texto(std::string_view chave, std::string&& v) {
    novo(chave, Tipo::proprio).proprio = std::move(v);
    return *this;
}

Item& Item::numero(std::string_view chave, std::uint64_t v) {
    novo(chave, Tipo::numero).numero = v;
    return *this;
}

Item& Item::logico(std::string_view chave, bool v) {
    novo(chave, Tipo::logico).numero = v ? 1 : 0;
    return *this;
}

Item& Item::valor(std::string_view chave, const std::optional<Elemento>& v) {
    novo(chave, Tipo::elemento).elemento = v;
    return *this;
}

Item& Item::valor_cortado(std::string_view chave, const std::optional<Elemento>& v) {
    novo(chave, Tipo::cortado).elemento = v;
    return *this;
}

Item& Item::escrito(std::string_view chave, std::string&& json) {
    novo(chave, Tipo::escrito).proprio = std::move(json);
    return *this;
}

Item& Item::escrito(std::string_view chave, std::string_view json) {
    novo(chave, Tipo::escrito_emprestado).emprestado = json;
    return *this;
}

void Item::escrever(std::string& saida) const {
    std::array<const Campo*, kMaximo> ordem;
    for (std::size_t i = 0; i < n_; ++i) ordem[i] = &campos_[i];
    std::sort(ordem.begin(), ordem.begin() + n_, [](const Campo* a, const Campo* b) { return a->chave < b->chave; });
    saida += '{';
    for (std::size_t i = 0; i < n_; ++i) {
        const Campo& c = *ordem[i];
        if (i > 0) saida += ',';
        // As chaves dos itens são nomes fixos do programa, sem nada a escapar.
        saida += '"';
        saida += c.chave;
        saida += "\":";
        switch (c.tipo) {
            case Tipo::emprestado: escrever_texto_json(c.emprestado, saida); break;
            case Tipo::proprio: escrever_texto_json(c.proprio, saida); break;
            case Tipo::numero: escrever_inteiro(c.numero, saida); break;
            case Tipo::logico: saida += c.numero ? "true" : "false"; break;
            case Tipo::elemento:
            case Tipo::cortado:
                if (c.elemento)
                    escrever_elemento(*c.elemento, saida, c.tipo == Tipo::cortado);
                else
                    saida += "null";
                break;
            case Tipo::escrito: saida += c.proprio; break;
            case Tipo::escrito_emprestado:
                if (c.emprestado.empty()) saida += "null";
                else saida += c.emprestado;
                break;
        }
    }
    saida += '}';
}

void ItensEscritos::reservar(std::size_t bytes) {
    // Um texto de MiB num processo novo pagava uma falta de página a cada 4 KiB escritos: com
    // 2 MiB a mais reservados (só endereços), a parte alinhada pode vir em páginas grandes.
    constexpr std::size_t kGrande = 2u << 20;
    if (bytes < kGrande) {
        texto_.reserve(bytes + 256);
        return;
    }
    texto_.reserve(bytes + 256 + kGrande);
    plataforma::pedir_paginas_grandes(texto_.data(), texto_.capacity());
}

void ItensEscritos::acrescentar(const Item& item) {
    if (quantos_ > 0) texto_ += ',';
    item.escrever(texto_);
    ++quantos_;
}

std::string ItensEscritos::tomar() {
    texto_ += ']';
    std::string r = std::move(texto_);
    texto_ = "[";
    quantos_ = 0;
    return r;
}

}  // namespace uvo::conversas
