// Os perfis do terminal do painel (`perfis_de_terminal`) e o padrão escolhido nas configurações.
import { invocar } from '../nucleo/nativo.js';
import { ler_texto } from '../nucleo/preferencias.js';
import { registrar_erro, texto_do_erro } from '../nucleo/registro.js';

export const CHAVE_PERFIL = 'uvo.terminal.perfil';

export const perfis = { lista: [] }; // {id, nome, rotulo}

function perfil_valido(p) {
  return p && typeof p === 'object' && typeof p.id === 'string' && p.id !== '';
}

export async function carregar_perfis() {
  try {
    const lista = await invocar('perfis_de_terminal', {});
    if (Array.isArray(lista)) {
      perfis.lista = lista.filter(perfil_valido).map((p) => ({
        id: p.id,
        nome: typeof p.nome === 'string' && p.nome ? p.nome : p.id,
        rotulo: typeof p.rotulo === 'string' && p.rotulo ? p.rotulo : p.id,
      }));
    }
  } catch (e) {
    registrar_erro(`terminal: perfis de terminal: ${texto_do_erro(e)}`);
  }
  return perfis.lista;
}

export function perfil_padrao() {
  const guardado = ler_texto(CHAVE_PERFIL);
  return perfis.lista.find((p) => p.id === guardado) ?? perfis.lista[0] ?? null;
}
