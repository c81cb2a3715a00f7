// A libm entra só quando uma função dela é chamada de fato. O ICU e a libstdc++ ligados dentro da
// ferramenta citam estas funções, mas os subcomandos de costume não as chamam: definidas aqui, a
// libm sai da lista do carregador e cada execução poupa abrir, mapear e ligar mais uma biblioteca
// (um décimo do custo de um /bin/true). Na primeira chamada a libm do sistema é carregada e a
// função dela faz o trabalho, com o mesmo resultado.
#include <dlfcn.h>

namespace {

void* libm() {
    static void* const h = ::dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    return h;
}

template <class F>
F da_libm(const char* nome) {
    void* h = libm();
    return h ? reinterpret_cast<F>(::dlsym(h, nome)) : nullptr;
}

constexpr double kNaN = __builtin_nan("");

}  // namespace

// Sem a libm (não deveria acontecer num sistema com a glibc): NaN, e o arredondamento de sempre.
extern "C" {

double pow(double x, double y) {
    static const auto f = da_libm<double (*)(double, double)>("pow");
    return f ? f(x, y) : kNaN;
}

double log(double x) {
    static const auto f = da_libm<double (*)(double)>("log");
    return f ? f(x) : kNaN;
}

double fmod(double x, double y) {
    static const auto f = da_libm<double (*)(double, double)>("fmod");
    return f ? f(x, y) : kNaN;
}

double modf(double x, double* inteira) {
    static const auto f = da_libm<double (*)(double, double*)>("modf");
    if (f) return f(x, inteira);
    *inteira = kNaN;
    return kNaN;
}

double round(double x) {
    static const auto f = da_libm<double (*)(double)>("round");
    return f ? f(x) : kNaN;
}

double nearbyint(double x) {
    static const auto f = da_libm<double (*)(double)>("nearbyint");
    return f ? f(x) : kNaN;
}

int fegetround() {
    static const auto f = da_libm<int (*)()>("fegetround");
    return f ? f() : 0;  // FE_TONEAREST
}

int fesetround(int modo) {
    static const auto f = da_libm<int (*)(int)>("fesetround");
    return f ? f(modo) : 1;
}

}  // extern "C"
