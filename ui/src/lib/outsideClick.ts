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
