-- Game over: the score, then back to the title after a few seconds or Z.
local gameover = {}
local since = 0

function gameover.enter()
	since = time.s()
end

function gameover.update()
	if key.down(key.a) or time.s() - since > 4 then states.replace('title') end
	return true
end

function gameover.render(t)
	local a = 1 - math.abs(t)
	video.draw_text_centered(assets.hud, LAYER_HUD, T('Game over'), vec2(WIDTH / 2, 240), 3, rgba(1, 0.4, 0.3, a))
	video.draw_text_centered(assets.hud, LAYER_HUD, T('Score') .. ': ' .. (last_score or 0), vec2(WIDTH / 2, 310), 1.5, rgba(1, 1, 1, a))
	video.draw_text_centered(assets.hud, LAYER_HUD, T('Press Z'), vec2(WIDTH / 2, 360), 1, rgba(1, 1, 1, a))
	return true
end

return gameover
