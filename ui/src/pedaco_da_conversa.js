// A conversa da sessão num pedaço à parte: a vista lida do transcript, o composer, o Markdown, os
// caminhos citados e o voltar e bifurcar. A primeira tela não os desenha; a página os pede logo
// depois dela (inicio.js), e uma sessão do claude que abre antes de chegarem espera por eles
// (principal.js liga o pedido carregar_conversa).
import * as anexos from './sessoes/anexos.js';
import * as caminhos_citados from './vistas/caminhos_citados.js';
import * as composer from './vistas/composer.js';
import * as conversa from './vistas/conversa.js';
import { aquecer_fontes } from './vistas/fontes.js';
import * as markdown from './vistas/markdown.js';
import * as voltar from './vistas/conversa/voltar.js';
import { instalar_busca_na_pagina } from './vistas/conversa/busca_na_pagina.js';

export { anexos, caminhos_citados, composer, conversa, markdown, voltar };

// Roda uma vez, quando o pedaço chega: os ouvintes da conversa e do composer, o clique nos
// caminhos citados, e o leitor de Markdown começa a vir.
export function instalar_pedaco_da_conversa() {
  // Fora da página (os testes no node) não há o que ligar, como em principal.js.
  if (typeof document === 'undefined') return;
  conversa.instalar_conversa();
  composer.instalar_composer();
  caminhos_citados.instalar_caminhos_citados();
  instalar_busca_na_pagina();
  aquecer_fontes();
  // O leitor de Markdown começa a vir; com ele, a conversa de amostra aquece o desenho.
  markdown.carregar_leitor().then(conversa.aquecer_conversa, () => {}); // a falha já vai ao registro
}
