// Ponto de entrada da interface.
export function iniciar() {
  const app = document.getElementById('app');
  if (app) app.textContent = 'UVO';
}

if (typeof document !== 'undefined') iniciar();
