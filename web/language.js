// The language reference's "back to the shell": the shell that opened this page (its Language
// link) is brought forward again and this tab closed, so that the run goes on where it was and
// no second, empty shell starts. Opened on its own, the link opens the shell.
(function () {
  'use strict';

  const back = document.getElementById('back');
  back.addEventListener('click', (event) => {
    const shell = window.opener;
    if (!shell || shell.closed) {
      return;
    }
    event.preventDefault();
    shell.focus();
    window.close();
  });
})();
