/**
 * Closes a pop-up on any click in the page outside its root (found by its class), so opening one
 * pop-up closes the others and a click on the main screen closes all.
 */
export function closeOnOutsideClick(rootClass: string, isOpen: () => boolean, close: () => void): () => void {
  const onClick = (event: MouseEvent) => {
    if (!isOpen()) return;
    const target = event.target;
    if (target instanceof Element && target.closest(`.${rootClass}`)) return;
    close();
  };
  document.addEventListener('click', onClick);
  return () => document.removeEventListener('click', onClick);
}

/**
 * Closes a pop-up on Escape. When the focus was inside the pop-up, it goes back to the pop-up's own
 * button (class `current`), so the keyboard user stays where they were.
 */
export function closeOnEscape(rootClass: string, isOpen: () => boolean, close: () => void): () => void {
  const onKeydown = (event: KeyboardEvent) => {
    if (!isOpen() || event.key !== 'Escape' || event.defaultPrevented) return;
    event.preventDefault();
    const root = document.querySelector<HTMLElement>(`.${rootClass}`);
    const focusInside = !!root && document.activeElement instanceof Node && root.contains(document.activeElement);
    close();
    if (focusInside) root.querySelector<HTMLElement>('.current')?.focus();
  };
  window.addEventListener('keydown', onKeydown);
  return () => window.removeEventListener('keydown', onKeydown);
}
