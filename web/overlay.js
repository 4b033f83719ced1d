// What lies over the canvas: the play control and one line of text under it.
//
//     overlay.say(text);        // the line
//     overlay.hide();           // while playing: neither shows, nor does the pointer
//     overlay.show();           // after a run: both again
//     overlay.withdrawPlay();   // the page cannot play: no control, only the line
//     overlay.element           // what a click on the control or beside it lands on
//
// takes: nothing
// gives: overlay

'use strict';

const overlay = (() => {
  const element = document.getElementById('overlay');
  const message = document.getElementById('message');

  function say(text) {
    message.textContent = text;
  }

  function hide() {
    element.classList.add('hidden');
    document.body.classList.add('playing');
  }

  function show() {
    document.body.classList.remove('playing');
    element.classList.remove('hidden');
  }

  function withdrawPlay() {
    document.getElementById('play').hidden = true;
  }

  return {element, say, hide, show, withdrawPlay};
})();
