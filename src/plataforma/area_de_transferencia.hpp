#pragma once
// Os arquivos copiados no gerenciador de arquivos: a lista text/uri-list da área de transferência.
#include <string>
#include <vector>

namespace uvo::plataforma {

// Os caminhos locais (URIs file://) da área de transferência, na ordem em que ela os tem; URIs de
// outros esquemas ficam de fora. Só na thread da interface, com a tela aberta; sem tela, ou sem
// lista de arquivos na área de transferência, lista vazia. Nomes que não são UTF-8 saem com U+FFFD.
std::vector<std::string> arquivos_na_area_de_transferencia();

}  // namespace uvo::plataforma
