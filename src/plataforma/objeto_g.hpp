#pragma once
// Dono de uma referência de GObject: solta a referência ao sair de cena, em todo caminho. Só para
// o código da plataforma (inclui o GLib).
#include <glib-object.h>

#include <utility>

namespace uvo::plataforma {

template <class T>
class ObjetoG {
public:
    ObjetoG() = default;
    // Toma a referência que quem chamou já tinha (o retorno de um *_new).
    static ObjetoG adotar(T* p) { return ObjetoG(p); }
    // Soma uma referência nova (um objeto emprestado que tem de viver além da chamada).
    static ObjetoG referenciar(T* p) {
        if (p) g_object_ref(p);
        return ObjetoG(p);
    }

    ~ObjetoG() { soltar(); }
    ObjetoG(const ObjetoG& o) : p_(o.p_) {
        if (p_) g_object_ref(p_);
    }
    ObjetoG& operator=(const ObjetoG& o) {
        if (this != &o) *this = referenciar(o.p_);
        return *this;
    }
    ObjetoG(ObjetoG&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ObjetoG& operator=(ObjetoG&& o) noexcept {
        if (this != &o) {
            soltar();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }

    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Entrega a referência a quem chama (uma função que a toma).
    T* largar() { return std::exchange(p_, nullptr); }

private:
    explicit ObjetoG(T* p) : p_(p) {}
    void soltar() {
        if (auto* p = std::exchange(p_, nullptr)) g_object_unref(p);
    }
    T* p_ = nullptr;
};

}  // namespace uvo::plataforma
