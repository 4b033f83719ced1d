// The picture: the scene shader on one rectangle over the canvas, in WebGL2.
//
//     const line = picture.open();    // the context and the scene program, or one line why not
//     picture.draw(patternTime);      // sized to the canvas on screen, at the drawing's scale
//     picture.whenDrawn(() => ...);   // once the GL has finished what it was given
//     picture.shownTime               // pattern time of the picture on the canvas, null before the first
//     picture.canvas
//
// The scene's text is in the page's inert #scene-shader element, put there
// (converted to GLSL ES 3.00) by the build.
//
// takes: features, frameScale
// gives: picture

'use strict';

const picture = (() => {
  const canvas = document.getElementById('scene');

  const vertexShaderText = `#version 300 es
// The rectangle's corners from the vertex number, as a strip: (-1, -1) to (1, 1).
void main() {
    gl_Position = vec4(float(gl_VertexID & 1) * 2.0 - 1.0, float(gl_VertexID >> 1) * 2.0 - 1.0, 0.0, 1.0);
}
`;

  let gl = null;
  let sceneProgram = null;
  let timeLocation = null;        // uniform v: pattern time
  let resolutionLocation = null;  // uniform z: the drawing buffer's size
  let shownTime = null;           // pattern time of the picture on the canvas

  function compile(type, text) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, text);
    gl.compileShader(shader);
    return shader;
  }

  // Makes the WebGL2 context and the scene program; a one-line reason where
  // either cannot be had.
  function open() {
    gl = canvas.getContext('webgl2', {alpha: false, depth: false, stencil: false, antialias: false});
    if (!gl) return features.lacks('WebGL2');
    const vertex = compile(gl.VERTEX_SHADER, vertexShaderText);
    const fragment = compile(gl.FRAGMENT_SHADER, document.getElementById('scene-shader').textContent);
    const program = gl.createProgram();
    gl.attachShader(program, vertex);
    gl.attachShader(program, fragment);
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
      const log = gl.getShaderInfoLog(fragment) || gl.getProgramInfoLog(program) || '';
      return 'The scene shader did not build: ' + log.split('\n')[0];
    }
    sceneProgram = program;
    timeLocation = gl.getUniformLocation(program, 'v');
    resolutionLocation = gl.getUniformLocation(program, 'z');
    return null;
  }

  // The drawing buffer follows the canvas's size on screen in device pixels, but
  // never beyond the screen's own, at the scale that holds the frame rate
  // (scale.js); CSS stretches it over the canvas.
  function fitCanvas() {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.min(Math.round(canvas.clientWidth * ratio), Math.round(screen.width * ratio));
    const height = Math.min(Math.round(canvas.clientHeight * ratio), Math.round(screen.height * ratio));
    const scaled = frameScale.size(Math.max(1, width), Math.max(1, height)).map((side) => Math.max(1, side));
    if (canvas.width !== scaled[0]) canvas.width = scaled[0];
    if (canvas.height !== scaled[1]) canvas.height = scaled[1];
  }

  // Draws the scene at patternTime over the whole drawing buffer, as it is sized.
  function drawScene(patternTime) {
    const width = gl.drawingBufferWidth, height = gl.drawingBufferHeight;
    gl.viewport(0, 0, width, height);
    gl.useProgram(sceneProgram);
    gl.uniform1f(timeLocation, patternTime);
    gl.uniform2f(resolutionLocation, width, height);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    shownTime = patternTime;
  }

  function draw(patternTime) {
    fitCanvas();
    drawScene(patternTime);
  }

  // Calls then once the GL has finished what it was given: the first picture
  // can take seconds while the driver builds the shader.
  function whenDrawn(then) {
    const fence = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl.flush();
    const poll = () => {
      if (gl.getSyncParameter(fence, gl.SYNC_STATUS) !== gl.SIGNALED) {
        requestAnimationFrame(poll);
        return;
      }
      gl.deleteSync(fence);
      then();
    };
    requestAnimationFrame(poll);
  }

  return {canvas, open, draw, whenDrawn, get shownTime() { return shownTime; }};
})();
