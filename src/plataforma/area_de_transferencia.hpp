#pragma once
// O que foi copiado para a área de transferência e a página não vê: a lista text/uri-list dos
// arquivos copiados no gerenciador de arquivos, e a imagem copiada (uma captura de tela).
#include <string>
#include <vector>

namespace uvo::plataforma {

// Os caminhos locais (URIs file://) da área de transferência, na ordem em que ela os tem; URIs de
// outros esquemas ficam de fora. Só na thread da interface, com a tela aberta; sem tela, ou sem
// lista de arquivos na área de transferência, lista vazia. Nomes que não são UTF-8 saem com U+FFFD.
std::vector<std::string> arquivos_na_area_de_transferencia();

// A imagem da área de transferência, em PNG (qualquer formato de imagem que o dono ofereça). Só na
// thread da interface, com a tela aberta; sem tela ou sem imagem, vazio.
std::string imagem_na_area_de_transferencia();

}  // namespace uvo::plataforma
