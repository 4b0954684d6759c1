-- The title screen: start, sound, volume and language, drawn with the GUI's
-- default skin. In autoplay it starts the game by itself.
local title = {}

local pos_start = vec2(336, 260)
local pos_sound = vec2(336, 300)
local pos_volume = vec2(302, 352)
local pos_lang = vec2(336, 390)
local pos_quit = vec2(336, 440)
local entered_at = 0

function title.enter()
	entered_at = time.s()
	gui.switch_set_state(pos_sound, settings.sound)
	gui.slider_set_state(pos_volume, settings.volume)
	gui.switch_set_state(pos_lang, settings.lang == 'lt')
	-- Up, down and Return (or a pad's d-pad and "a") work the menu.
	gui.set_focus(1)
end

function title.update()
	if key.down(key.quit) then return false end
	if AUTOPLAY and time.s() - entered_at > 0.5 and states.size() == 1 then
		states.replace('play')
	end
	return true
end

local function centred(text, y, color)
	video.draw_text_centered(assets.hud, LAYER_HUD, text, vec2(WIDTH / 2, y), 1, color)
end

function title.render(t)
	-- Fade out while a transition runs (t goes 0 -> 1 when leaving).
	local alpha = 1 - math.abs(t)
	local white = rgba(1, 1, 1, alpha)
	video.draw_text_centered(assets.hud, LAYER_HUD, 'prennet', vec2(WIDTH / 2, 140), 3, rgba(1, 0.7, 0.3, alpha))
	centred(T('Arrows move, Z zaps, P pauses'), 200, white)
	centred(T('Pads: stick moves, A zaps, Start pauses'), 222, white)
	centred(T('Best') .. ': ' .. settings.best, 500, white)
	if news then centred(news, 560, rgba(0.7, 0.8, 1, alpha)) end
	if t ~= 0 then return true end

	if gui.button(pos_start, T('Start')) then
		states.replace('play')
	end
	local on = gui.switch(pos_sound, T('Sound'))
	if on ~= settings.sound then
		settings.sound = on
		apply_sound()
	end
	gui.label(vec2(pos_volume[1] - 90, pos_volume[2] - 2), T('Volume'))
	local v = gui.slider(pos_volume)
	if math.abs(v - settings.volume) > 0.001 then
		settings.volume = v
		apply_sound()
	end
	local lt = gui.switch(pos_lang, settings.lang == 'lt' and T('Lithuanian') or T('English'))
	if lt ~= (settings.lang == 'lt') then
		select_language(lt and 'lt' or 'base')
		save_settings()
	end
	if gui.button(pos_quit, T('Quit')) then
		return false
	end
	return true
end

return title
