// uvo-p3-guardiao: o guardião de uma aba, iniciado pelo uvo-p3 (plataforma/guardiao/guardiao.hpp).
#include "plataforma/guardiao/guardiao.hpp"

int main() { return uvo::plataforma::guardiao::rodar(); }
