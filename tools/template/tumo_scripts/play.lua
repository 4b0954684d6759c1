-- The game: arrows move the sprite, Z plays the sound, Escape goes back to
-- the title.
local play = {}

local pos = vec2(WIDTH / 2, HEIGHT / 2)
local SPEED = 3

function play.enter()
	pos = vec2(WIDTH / 2, HEIGHT / 2)
end

function play.update()
	if key.down(key.quit) then
		states.replace('title')
		return true
	end
	if key.pressed(key._left) then pos = pos + vec2(-SPEED, 0) end
	if key.pressed(key._right) then pos = pos + vec2(SPEED, 0) end
	if key.pressed(key._up) then pos = pos + vec2(0, -SPEED) end
	if key.pressed(key._down) then pos = pos + vec2(0, SPEED) end
	-- sound.play gives nil when there is no audio device: the game runs muted.
	if key.down(key.a) then sound.play(assets.coin) end
	if FRAMES and frame % 20 == 0 then sound.play(assets.coin) end
	return keep_running()
end

function play.render(t)
	video.draw_rect_centered(assets.hero, LAYER_WORLD, pos, 0, 3)
	video.draw_text(assets.font, LAYER_TEXT, 'Arrows move, Z plays a sound, Escape: title', vec2(8, 8), rgba(1, 1, 1))
	return true
end

return play
