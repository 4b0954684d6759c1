-- A new prennet game: a title screen with a GUI button, and a play state
-- with a sprite moved by the arrow keys and a sound on Z.
--
--   prennet . [-frames N]
--
-- -frames N: the game plays itself for N frames (the title starts the play
-- state half-way) and ends; handy to check that everything still loads.

WIDTH, HEIGHT = 640, 480

-- Layers: the game world on 1, text on 8; the GUI's default skin draws on
-- 1 to 3, which is fine here since the title draws no world.
LAYER_WORLD, LAYER_TEXT = 1, 8

for i = 1, #argv do
	if argv[i] == '-frames' then FRAMES = tonumber(argv[i + 1]) end
end
frame = 0

-- Everything loaded in game_init is freed in game_close.
assets = {}

function game_init()
	video.init(WIDTH, HEIGHT, 'My prennet game')
	video.clear_color(rgba(0.1, 0.12, 0.18))
	sound.init()

	-- Textures must be power-of-two sized (16x16, 32x64, ...).
	assets.hero = tex.load('images/hero.png')
	-- Samples must be 8- or 16-bit WAV.
	assets.coin = sound.load_sample('sounds/coin.wav')
	assets.font = font.load('gui/nova.bft', 'gui/')
	gui.init(gui.default_style('gui/'))

	states.register('title', require('title'))
	states.register('play', require('play'))
	states.push('title')
end

function game_close()
	gui.close()
	font.free(assets.font)
	sound.free(assets.coin)
	tex.free(assets.hero)
	sound.close()
	video.close()
end

-- Every update returns true to keep the game running: returning nothing
-- (nil) ends it. Used by both states to end a -frames run.
function keep_running()
	frame = frame + 1
	return not (FRAMES and frame >= FRAMES)
end
